# The udev rule that lets the members of group plugdev open the amplifiers:
# one line per VID:PID pair of TERVOLA_USB_DEVICES, or a commented template
# when the build names none. Installed into TERVOLA_UDEV_RULES_DIR.
set(TERVOLA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE PATH
  "Where the udev rule for the amplifiers is installed (relative: below the prefix)")
set(tervola_udev_lines "")
string(REPLACE "," ";" tervola_usb_pairs "${TERVOLA_USB_DEVICES}")
foreach(pair IN LISTS tervola_usb_pairs)
  string(STRIP "${pair}" pair)
  if(pair MATCHES "^([0-9A-Fa-f]+):([0-9A-Fa-f]+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" vendor)
    string(TOLOWER "${CMAKE_MATCH_2}" product)
    string(APPEND tervola_udev_lines
      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", MODE=\"0660\", GROUP=\"plugdev\"\n")
  endif()
endforeach()
if(tervola_udev_lines STREQUAL "")
  set(tervola_udev_lines
    "# Put the amplifier's IDs (lsusb shows them) in place of VVVV and PPPP,\n# remove the '#' and reload the rules (udevadm control --reload).\n#SUBSYSTEM==\"usb\", ATTR{idVendor}==\"VVVV\", ATTR{idProduct}==\"PPPP\", MODE=\"0660\", GROUP=\"plugdev\"\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/70-tervola.rules
  "# tervola: amplifiers on USB, readable and writable by group plugdev.\n${tervola_udev_lines}")
install(FILES ${PROJECT_BINARY_DIR}/70-tervola.rules
  DESTINATION ${TERVOLA_UDEV_RULES_DIR})
