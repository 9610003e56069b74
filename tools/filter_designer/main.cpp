// Writes this project's four filter table files into a folder:
//   tervola_filter_designer OUTPUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "catalogue.h"

// Exit status 2 stands for a wrong command line and 1 for a file that could not be written. The
// first failure ends the run, so files written before it stay in the folder.
int main(int argc, char** argv) {
  using namespace tervola::filter_designer;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // The error is not examined here: a folder that could not be made shows up when the first file
  // in it fails to write.
  std::filesystem::create_directories(folder, error);
  for (const TableFile& file : TableFiles()) {
    const auto entries = Catalogue(file.kind, file.for_38k);
    const std::string contents = TableFileContents(file, entries);
    const std::filesystem::path path = folder / file.file_name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing before the test flushes the buffer, so a write that fails only at that point still
    // counts as an error.
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    std::printf("%s: %zu filters\n", path.string().c_str(), entries.size());
  }
  return 0;
}
