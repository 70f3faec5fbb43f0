# Everything that names the product or its maker lives here, and only here:
# the plug-in targets, the generated identity header and (later) the Windows
# version resource all read these variables.

set(HARLUNE_PRODUCT_NAME      "Harlune")
set(HARLUNE_DESCRIPTION       "Harlune")
set(HARLUNE_VENDOR            "KAVRO-AUDIO")
set(HARLUNE_MANUFACTURER_CODE "Manu")
set(HARLUNE_PLUGIN_CODE       "Qzuf")
set(HARLUNE_VERSION           "1.0.1")
set(HARLUNE_VST3_CATEGORIES   Fx Dynamics Mastering)

# The maker's internet addresses are settings of the build. The defaults sit
# under the reserved .example domain so that no build ever reaches a stranger's
# server; a release build passes the real values with -D.
set(HARLUNE_MAKER_DOMAIN  "kavro-audio.example"
    CACHE STRING "Maker's web domain (VST3 factory address, AAX identifier, update server)")
set(HARLUNE_MAKER_WEBSITE "https://www.${HARLUNE_MAKER_DOMAIN}"
    CACHE STRING "Maker's home page")
set(HARLUNE_MAKER_EMAIL   "support@${HARLUNE_MAKER_DOMAIN}"
    CACHE STRING "Maker's support e-mail address")
# Scheme and host that the update check asks. The test build points it at a
# server of the tests' own on the loopback address.
set(HARLUNE_UPDATE_SERVER "https://www.${HARLUNE_MAKER_DOMAIN}"
    CACHE STRING "Scheme and host of the maker's update server")

# 1.0.1 -> 0x10001: major in bits 16 and up, minor in 8..15, patch in 0..7.
string(REPLACE "." ";" _harlune_version_parts "${HARLUNE_VERSION}")
list(GET _harlune_version_parts 0 _harlune_major)
list(GET _harlune_version_parts 1 _harlune_minor)
list(GET _harlune_version_parts 2 _harlune_patch)
math(EXPR HARLUNE_VERSION_CODE
     "(${_harlune_major} << 16) | (${_harlune_minor} << 8) | ${_harlune_patch}"
     OUTPUT_FORMAT HEXADECIMAL)
