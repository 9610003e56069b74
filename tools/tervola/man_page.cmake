# Writes the tool's manual page with help2man: the synopsis and command
# list from 'tervola --help', then a section of each command's own help.
# cmake -DTOOL=<tervola> -DHELP2MAN=<help2man> -DOUTPUT=<tervola.1> -P man_page.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE usage
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n  [a-z]+ " commands "${usage}")
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help
    COMMAND_ERROR_IS_FATAL ANY)
  # Verbatim text in roff: backslashes escaped, no line taken for a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
# Every variable the library, the tool and the Python package read.
string(APPEND include "[ENVIRONMENT]\n")
foreach(entry IN ITEMS
    "TERVOLA_USB|the amplifiers on USB, as VID:PID pairs in hexadecimal separated by commas (lsusb shows the IDs)"
    "TERVOLA_VIRTUAL|virtual amplifiers are present while it is set, even empty, and its text holds their settings, key=value pairs separated by semicolons (such as amplifiers=2), or @FILE to read them from a file"
    "TERVOLA_TRACE|a file that receives everything the library asks of the amplifier, as a USB capture for Wireshark"
    "TERVOLA_FILTER_DIR|the folder of the filter table files, in place of the one the library finds beside itself"
    "TERVOLA_ENABLE_38KHZ|a number (the registry switch Enable 38kHz): when nonzero, the library loads the 38 kHz variants of the filter table files"
    "TERVOLA_LIBRARY|for the Python package: the library file, or the folder that holds it"
    "TERVOLA_FILE_LIBRARY|for the Python package: the file writer's library, or its folder"
    "TERVOLA_LSL_LIBRARY|for the Python package: the LSL outlet's library (libtervola_lsl.so), or its folder"
    "TERVOLA_SESSION_LIBRARY|for the Python package: the acquisition session's library (libtervola_session.so), or its folder"
    "NO_COLOR|when set, impedance shows no colours")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 text)
  string(APPEND include ".TP\n.B ${name}\n${text}\n")
endforeach()
string(APPEND include "[EXAMPLES]\n"
  "A first recording from the virtual amplifier:\n"
  ".PP\n.nf\nTERVOLA_VIRTUAL= tervola list\n"
  "TERVOLA_VIRTUAL= tervola record \\-\\-out first.bdf \\-\\-seconds 10 \\-\\-rate 256\n.fi\n"
  ".PP\nTen minutes from an amplifier on USB, filtered, with the subject's code, "
  "each line of standard input a marker:\n"
  ".PP\n.nf\nexport TERVOLA_USB=1234:5678\n"
  "tervola impedance \\-\\-electrodes 1\\-16\n"
  "tervola record \\-\\-out s017.bdf \\-\\-seconds 600 \\-\\-rate 500 \\-\\-bandpass 0.5\\-70 "
  "\\-\\-notch 50Hz \\-\\-subject S017 \\-\\-markers\n.fi\n"
  ".PP\nThe signals live in the browser, with the trigger line:\n"
  ".PP\n.nf\ntervola view \\-\\-rate 512 \\-\\-trigger\n.fi\n")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/tervola.h2m "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1
    "--name=record from the tervola biosignal amplifier"
    --include=${folder}/tervola.h2m --output=${OUTPUT} ${TOOL}
  COMMAND_ERROR_IS_FATAL ANY)
