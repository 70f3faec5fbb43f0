#pragma once

// The display language comes from the locale variables of the environment; a
// test that sets them puts the old values back when it ends.

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>

namespace harlune::test
{
class ScopedLocaleEnvironment
{
public:
    static constexpr const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE" };

    ScopedLocaleEnvironment()
    {
        for (auto* name : names)
            if (const char* value = std::getenv (name))
                saved[name] = value;
    }

    ~ScopedLocaleEnvironment()
    {
        for (auto* name : names)
        {
            const auto it = saved.find (name);

            if (it != saved.end())
                setenv (name, it->second.c_str(), 1);
            else
                unsetenv (name);
        }
    }

    // Sets the four variables; null leaves one unset.
    void set (const char* lcAll, const char* lcMessages, const char* lang, const char* language)
    {
        const char* values[] = { lcAll, lcMessages, lang, language };

        for (size_t i = 0; i < 4; ++i)
        {
            if (values[i] != nullptr)
                setenv (names[i], values[i], 1);
            else
                unsetenv (names[i]);
        }
    }

    void onlyLang (const char* lang)
    {
        for (auto* name : names)
            unsetenv (name);

        setenv ("LANG", lang, 1);
    }

private:
    std::map<std::string, std::string> saved;
};
} // namespace harlune::test
