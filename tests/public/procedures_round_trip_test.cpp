// The measurement procedures end to end on the virtual amplifier's signal
// model: what they measure is what the amplifier was configured with.
#include <cmath>
#include <sstream>

#include "public_fixture.h"

namespace tervola::public_testing {
namespace {

class ProceduresRoundTripTest : public PublicTest {};

double ConfiguredImpedance(int electrode) { return 800.0 * electrode + 137.25; }

TEST_F(ProceduresRoundTripTest, MeasuresTheImpedanceOfEveryElectrode) {
  std::ostringstream settings;
  settings << "clock=virtual;amp1.noise=0;amp1.gain=1;amp1.offset=0";
  for (int e = 1; e <= 20; ++e)
    settings << ";amp1.impedance." << e << "=" << ConfiguredImpedance(e);
  Configure(settings.str());
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  for (uint8_t e = 1; e <= 20; ++e) {
    SCOPED_TRACE(static_cast<int>(e));
    double ohms = 0;
    ASSERT_TRUE(OM_GetImpedance(handle, e, &ohms));
    // The result is floored to 0.1 ohm, and the samples travel as 32-bit
    // floats, which at these amplitudes is worth another 0.1 ohm or so.
    EXPECT_NEAR(ohms, ConfiguredImpedance(e), 0.25);
  }
}

TEST_F(ProceduresRoundTripTest, RecoversTheGainsAndOffsetsOfEveryChannel) {
  std::ostringstream settings;
  settings << "clock=virtual;amp1.noise=0";
  double gain[16], offset[16];
  for (int c = 0; c < 16; ++c) {
    gain[c] = 0.97 + 0.004 * c;
    offset[c] = -30.0 + 3.75 * c;
    settings << ";amp1.gain." << c + 1 << "=" << gain[c] << ";amp1.offset."
             << c + 1 << "=" << offset[c];
  }
  Configure(settings.str());
  HANDLE handle = Open();
  ASSERT_NE(handle, nullptr);
  ScaleTable table;
  ASSERT_TRUE(OM_Calibrate(handle, &table));
  EXPECT_EQ(table.factor[0], 1.0f);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c + 1);
    EXPECT_NEAR(table.factor[c], gain[0] / gain[c], 1e-5);
    EXPECT_NEAR(table.offset[c], offset[c], 1e-3);
  }
  // Stored, the table makes every channel read like channel 1.
  ASSERT_TRUE(OM_SetScale(handle, &table));
  ScaleTable stored;
  ASSERT_TRUE(OM_GetScale(handle, &stored));
  for (int c = 0; c < 16; ++c) EXPECT_EQ(stored.factor[c], table.factor[c]);
}

}  // namespace
}  // namespace tervola::public_testing
