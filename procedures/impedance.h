// Electrode impedance measurement: configure one recorded channel, route the
// electrode, capture one second at 512 Hz, and turn the amplitude of the
// 20 Hz generator signal into ohms.
#pragma once

#include <array>
#include <cstdint>

#include "tervola.h"

namespace tervola::procedures {

constexpr uint8_t kFirstElectrode = 1;
constexpr uint8_t kLastElectrode = 20;

// The four routing words of one electrode, word 0 first.
using RoutingWords = std::array<uint16_t, 4>;
// The 8-byte routing payload: the words in order, each high byte first.
using RoutingPayload = std::array<uint8_t, 8>;

// ImpedanceRoutingTable's row of electrode 1 to 20.
RoutingWords ImpedanceRoutingWords(uint8_t electrode);
RoutingPayload EncodeRoutingPayload(const RoutingWords& words);

// The channel that records electrode 1 to 20: its own for 1 to 16, the last
// of its group of four for 17 to 20.
uint8_t RecordedChannel(uint8_t electrode);

// Measures electrode 1 to 20: configures its recorded channel, routes it,
// captures, and writes the impedance in ohms. False, with `impedance`
// untouched, for another electrode and at the first call that fails.
bool MeasureImpedance(HANDLE handle, uint8_t electrode, double& impedance);

// The configuration sequence for one recorded channel; false at the first
// call that fails.
bool PrepareImpedance(HANDLE handle, uint8_t channel);

// Sends the electrode's routing payload through OM_VR command 3.
bool RouteImpedanceElectrode(HANDLE handle, uint8_t electrode);

// Sends an 8-byte routing payload through OM_VR command 3.
bool SendRoutingPayload(HANDLE handle, const RoutingPayload& payload);

// The impedance in ohms for generator amplitude `amplitude`, floored to a
// multiple of 0.1. Positive infinity from the divisor's pole on: an open
// electrode must not read as a perfect contact.
double ImpedanceFromAmplitude(double amplitude);

// The amplitude of the generator signal in 512 samples at 512 Hz: the
// largest Fourier magnitude of bins 9, 10 and 11 over samples 128 to 383,
// divided by 256 and doubled.
double GeneratorAmplitude(const double (&samples)[512]);

}  // namespace tervola::procedures
