#include "bids/convert.h"

#include "bids/dataset.h"
#include "bids/file_description.h"

namespace tervola::bids {

void ApplyTarget(const Target& target, Recording& recording) {
  recording.entities = target.entities;
  if (target.age_years) recording.participant.age_years = target.age_years;
  if (!target.sex.empty()) recording.participant.sex = target.sex;
  recording.power_line_frequency_hz =
      target.line_frequency_hz ? target.line_frequency_hz : recording.notch_hz;
  if (!target.software_version.empty())
    recording.software_versions = "tervola " + target.software_version;
}

bool ConvertFile(const std::string& path, const Target& target,
                 std::string* data_file, std::string* error) {
  auto recording = DescribeFile(path, error);
  if (!recording) return false;
  ApplyTarget(target, *recording);
  *data_file =
      DataFile(target.root, target.entities, recording->data_extension);
  return PrepareRecording(target.root, target.entities,
                          recording->data_extension, target.replace, error) &&
         CopyDataFile(path, target.root, target.entities,
                      recording->data_extension, target.replace, error) &&
         WriteRecording(target.root, *recording, target.replace, error);
}

}  // namespace tervola::bids
