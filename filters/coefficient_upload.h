// Sending one filter's coefficients to one amplifier channel: request 0xC6
// (band-pass) or 0xC7 (notch), the channel as wValue, `count` doubles as the
// payload. The one upload operation of each kind: the selections and the
// generic command entry point both call these.
#pragma once

#include <cstdint>

#include "tervola.h"

namespace tervola::filters {

// Most coefficients one upload carries.
constexpr uint8_t kMaxCoefficients = 18;

// Checks, in this order, each failure storing its code and sending nothing:
// handle -1 (code 2), count above 18 (code 3), channel above 16 (code 4);
// a null `coefficients` with a count above 0 fails without a code. Returns
// the transport's result; a failed driver call stores no code.
bool UploadBandpassCoefficients(HANDLE handle, uint8_t channel,
                                const double* coefficients, uint8_t count);
bool UploadNotchCoefficients(HANDLE handle, uint8_t channel,
                             const double* coefficients, uint8_t count);

}  // namespace tervola::filters
