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
string(APPEND include "[ENVIRONMENT]\n"
  ".TP\n.B TERVOLA_FILTER_DIR\n"
  "the folder of the filter table files, in place of the one the library "
  "finds beside itself\n"
  ".TP\n.B TERVOLA_VIRTUAL\n"
  "settings of the virtual amplifier, such as amplifiers=2\n")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/tervola.h2m "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1
    "--name=record from the tervola biosignal amplifier"
    --include=${folder}/tervola.h2m --output=${OUTPUT} ${TOOL}
  COMMAND_ERROR_IS_FATAL ANY)
