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
    set(ids "")
    foreach(id IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
      # udev shows the IDs as four lower-case hex digits.
      string(TOLOWER "${id}" id)
      string(LENGTH "${id}" length)
      if(length GREATER 4)
        message(WARNING "TERVOLA_USB_DEVICES: ${pair} is no VID:PID pair")
        set(ids "")
        break()
      endif()
      string(SUBSTRING "0000${id}" ${length} 4 id)
      list(APPEND ids "${id}")
    endforeach()
    if(NOT ids)
      continue()
    endif()
    list(GET ids 0 vendor)
    list(GET ids 1 product)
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
