# Writes the bundle's Info.plist (XML form) from the CORVANE_* build settings.

function(_corvane_plist_escape out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(corvane_write_info_plist path)
  set(entries "")
  foreach(pair
      "CorvaneServerURL=CORVANE_SERVER_URL"
      "CorvaneVerificationScenario=CORVANE_VERIFICATION_SCENARIO"
      "CorvaneCodexHome=CORVANE_CODEX_HOME"
      "CorvaneDesktopAppPath=CORVANE_DESKTOP_APP_PATH"
      "CorvaneVerificationPlaceholderKey=CORVANE_VERIFICATION_PLACEHOLDER_KEY"
      "CorvaneTrialPhone=CORVANE_TRIAL_PHONE"
      "CorvaneTrialPassword=CORVANE_TRIAL_PASSWORD")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    if(NOT "${${variable}}" STREQUAL "")
      _corvane_plist_escape(value "${${variable}}")
      string(APPEND entries "  <key>${key}</key>\n  <string>${value}</string>\n")
    endif()
  endforeach()
  foreach(pair
      "CorvaneTrialMode=CORVANE_TRIAL_MODE"
      "CorvaneIsolatedVerification=CORVANE_ISOLATED_VERIFICATION"
      "CorvaneEnableKeyMode=CORVANE_ENABLE_KEY_MODE")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    if(${variable})
      string(APPEND entries "  <key>${key}</key>\n  <true/>\n")
    else()
      string(APPEND entries "  <key>${key}</key>\n  <false/>\n")
    endif()
  endforeach()
  set(content
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
  <key>CFBundleExecutable</key>
  <string>Corvane</string>
  <key>CFBundleIdentifier</key>
  <string>com.corvane.launcher</string>
  <key>CFBundleName</key>
  <string>Corvane</string>
  <key>CFBundleShortVersionString</key>
  <string>${PROJECT_VERSION}</string>
  <key>CFBundlePackageType</key>
  <string>APPL</string>
${entries}</dict>
</plist>
")
  # Rewritten only when the text changes, so an unchanged setting triggers no rebuild.
  file(CONFIGURE OUTPUT ${path} CONTENT "${content}" @ONLY)
endfunction()
