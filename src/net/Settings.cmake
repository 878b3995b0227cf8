# Build-time settings of the microblog client. No real key lives in the
# repository: pass the program's own values at configure time, e.g.
#   cmake -DNORVI_OAUTH_CONSUMER_KEY=... -DNORVI_OAUTH_CONSUMER_SECRET=... -DNORVI_MICROBLOG_HOST=...
# The values end up in the binary, as any built-in client credential does.
set(NORVI_OAUTH_CONSUMER_KEY "changeme" CACHE STRING "OAuth consumer key of the microblog client")
set(NORVI_OAUTH_CONSUMER_SECRET "changeme" CACHE STRING "OAuth consumer secret of the microblog client")
set(NORVI_MICROBLOG_HOST "microblog.invalid" CACHE STRING "Host (optionally host:port) of the microblog service")
set(NORVI_HTTP_PRODUCT_TOKEN "NorviApp" CACHE STRING "8-letter product token of the User-Agent line")

# They go unescaped into header lines and C string literals: keep them to safe characters.
foreach(v NORVI_OAUTH_CONSUMER_KEY NORVI_OAUTH_CONSUMER_SECRET)
  if(NOT ${v} MATCHES "^[A-Za-z0-9._~-]+$")
    message(FATAL_ERROR "${v} may hold only letters, digits and . _ ~ -")
  endif()
endforeach()
if(NOT NORVI_MICROBLOG_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "NORVI_MICROBLOG_HOST must be a host name, optionally with :port")
endif()
if(NOT NORVI_HTTP_PRODUCT_TOKEN MATCHES "^[A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z]$")
  message(FATAL_ERROR "NORVI_HTTP_PRODUCT_TOKEN must be 8 ASCII letters")
endif()

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ClientSettings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "NORVI_OAUTH_CONSUMER_KEY=\"${NORVI_OAUTH_CONSUMER_KEY}\""
  "NORVI_OAUTH_CONSUMER_SECRET=\"${NORVI_OAUTH_CONSUMER_SECRET}\""
  "NORVI_MICROBLOG_HOST=\"${NORVI_MICROBLOG_HOST}\""
  "NORVI_HTTP_PRODUCT_TOKEN=\"${NORVI_HTTP_PRODUCT_TOKEN}\"")
