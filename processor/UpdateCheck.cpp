#include "UpdateCheck.h"

#include "PluginIdentity.h"

namespace harlune
{
namespace
{
constexpr int connectionTimeoutMs = 3000;
constexpr int redirectsToFollow = 5;
constexpr int newerVersionStatus = 202;
} // namespace

juce::String updateCheckAddress()
{
    return juce::String (identity::updateServer) + "/harlune_update.php" + "?v=" + identity::version;
}

bool serverReportsNewerVersion (const juce::String& address)
{
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withStatusCode (&statusCode)
                             .withNumRedirectsToFollow (redirectsToFollow);

    // The body means nothing here: the stream is dropped unread.
    const auto stream = juce::URL (address).createInputStream (options);
    return stream != nullptr && statusCode == newerVersionStatus;
}
} // namespace harlune
