// The library's two filter catalogues, and choosing a filter from one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervola.h"

namespace tervola::tool {

// The descriptor values of this project's catalogues. A cut-off of 0 is
// off; the type is 1 for band-pass, 2 for notch.
enum DescriptorValue { kLowerCutOff, kUpperCutOff, kSampleRate, kOrder, kType };

enum class FilterKind { kBandpass, kNotch };

std::vector<FilterSpec> ReadCatalogue(FilterKind kind);

// Why a catalogue is empty, for a message: the folder the library searched.
std::string MissingCatalogueReason();

// True when the catalogue holds a filter made for `rate` Hz.
bool HasFilterFor(FilterKind kind, int rate);

// The filter that `text` names for recording at `rate` Hz: a catalogue
// index (-1 for none), or by frequency: "LOW-HIGH" for a band-pass (each in
// Hz, or "off"; "Hz" may follow), the centre frequency with its unit for a
// notch ("50Hz"). A filter must be made for the rate. None, with the
// reason, when there is no such filter; `catalogue_missing` then tells
// whether the reason is that the library loaded no catalogue.
std::optional<int> ChooseFilter(FilterKind kind, std::string_view text,
                                int rate, std::string* error,
                                bool* catalogue_missing);

// The filters of a recording as EDF files name them ("HP:0.5Hz LP:70Hz
// N:50Hz"); an index of -1 is no filter.
std::string PrefilterText(int bandpass, int notch);

}  // namespace tervola::tool
