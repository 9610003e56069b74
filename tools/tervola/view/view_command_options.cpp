// The view command's options and help, the same in a build with the live
// view and in one without it, so that its help and its options are known
// either way.
#include "view/view_command_options.h"

#include "command.h"
#include "record_plan.h"

namespace tervola::tool {

Command ViewCommandRunning(int (*run)(const ParsedOptions& options,
                                      const Console& console)) {
  // Those of record but --out and --seconds.
  std::vector<OptionSpec> options = {
      {"dir", 'd', "FOLDER",
       "where recordings started on the page go (default: here)"},
      {"listen", 0, "ADDRESS",
       "serve on this IP address (default 127.0.0.1, this computer only)"},
      {"http-port", 0, "PORT", "serve on this port (default: a free one)"},
      {"no-browser", 0, "", "do not open a browser"},
  };
  // The page's file name tells the format: --edf has no place here. The
  // page shows the driving amplifier's trigger only.
  for (const OptionSpec& entry : RecordOptions())
    if (entry.name != "out" && entry.name != "force" &&
        entry.name != "seconds" && entry.name != "edf" &&
        entry.name != "trigger-each")
      options.push_back(entry);
  return {"view",
          "[options]",
          "show the signals live in a web browser, and record from there",
          "Configures the amplifier as 'tervola record' does and serves a\n"
          "page on this computer: live traces with RMS and flags for flat,\n"
          "railing or noisy channels, the spectrum, the impedance map\n"
          "(measured on request; the stream pauses meanwhile), trigger and\n"
          "marker events, and recordings to BDF+ or EDF+ files named on the\n"
          "page, in --dir, never overwriting a file. The printed address\n"
          "carries a token that every request needs. Ctrl-C ends the view.\n"
          "Exit status: 0 ended by Ctrl-C, 1 the amplifier or the server\n"
          "failed (unplugged, stalled), 2 wrong options.\n",
          options,
          run};
}

}  // namespace tervola::tool
