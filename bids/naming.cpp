/*
 * Checks a recording's entities and joins them into folder and file names, relative to the
 * dataset's root. Folders and stems both grow from ParticipantId, and an empty optional entity
 * leaves its part out. The builders check nothing themselves: entities must pass EntitiesError
 * first, or a slash in a label would change the path.
 */
#include "bids/naming.h"

#include <algorithm>

namespace tervola::bids {

// Plain ASCII ranges, so the locale plays no part and accented letters fail.
bool IsLabel(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  });
}

std::string EntitiesError(const Entities& entities) {
  const std::pair<const char*, const std::string*> labels[] = {
      {"subject", &entities.subject},
      {"session", &entities.session},
      {"task", &entities.task},
      {"acq", &entities.acquisition}};
  for (auto [name, value] : labels) {
    // Recognised by the field's address, so the table must point into `entities` itself.
    const bool required = value == &entities.subject || value == &entities.task;
    if (value->empty() && !required) continue;
    if (!IsLabel(*value))
      return std::string("the ") + name +
             " label must be letters and digits only, not '" + *value + "'";
  }
  // Kept as text: run "01" stays "_run-01".
  if (!entities.run.empty() &&
      !std::all_of(entities.run.begin(), entities.run.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return "the run must be a number, not '" + entities.run + "'";
  return "";
}

std::string ParticipantId(const Entities& entities) {
  return "sub-" + entities.subject;
}

std::string SessionFolder(const Entities& entities) {
  std::string folder = ParticipantId(entities);
  if (!entities.session.empty()) folder += "/ses-" + entities.session;
  return folder;
}

std::string EegFolder(const Entities& entities) {
  return SessionFolder(entities) + "/eeg";
}

namespace {

std::string SessionStem(const Entities& entities) {
  std::string stem = ParticipantId(entities);
  if (!entities.session.empty()) stem += "_ses-" + entities.session;
  return stem;
}

}  // namespace

std::string RecordingStem(const Entities& entities) {
  std::string stem = SessionStem(entities) + "_task-" + entities.task;
  if (!entities.acquisition.empty()) stem += "_acq-" + entities.acquisition;
  if (!entities.run.empty()) stem += "_run-" + entities.run;
  return stem;
}

// Without task and run, so recordings that differ only in these share one electrodes file.
std::string ElectrodesStem(const Entities& entities) {
  std::string stem = SessionStem(entities);
  if (!entities.acquisition.empty()) stem += "_acq-" + entities.acquisition;
  return stem;
}

std::string ScansTable(const Entities& entities) {
  return SessionFolder(entities) + "/" + SessionStem(entities) + "_scans.tsv";
}

}  // namespace tervola::bids
