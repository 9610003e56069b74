// The capture file layout, byte for byte.
#include "trace/usbpcap.h"

#include <gmock/gmock.h>

namespace tervola::trace {
namespace {

using ::testing::ElementsAreArray;

// All numbers are little-endian: the magic 0xA1B2C3D4 starts with 0xD4, the snap length is 0xFFFF
// or 65535, and the link type is 0xF9 or 249. The header is 24 bytes long.
TEST(UsbPcapTest, FileHeaderIsClassicPcapWithLinkTypeUsbPcap) {
  EXPECT_THAT(EncodeFileHeader(),
              ElementsAreArray<uint8_t>({0xD4, 0xC3, 0xB2, 0xA1,  // magic
                                         0x02, 0x00, 0x04, 0x00,  // 2.4
                                         0,    0,    0,    0,
                                         0,    0,    0,    0,     // zone, figs
                                         0xFF, 0xFF, 0x00, 0x00,  // snaplen
                                         0xF9, 0x00, 0x00, 0x00}));
}

TEST(UsbPcapTest, RecordHeadersOfAControlStageAndOfABulkCompletion) {
  PacketHeader setup;
  // Eight different bytes, so that a wrong byte order or a cut to 32 bits would show.
  setup.irp_id = 0x0102030405060708;
  setup.function = kFunctionVendorDevice;
  setup.bus = 1;
  setup.device = 2;
  setup.endpoint = kControlEndpointIn;
  setup.transfer = kTransferControl;
  // The stage adds one byte at the end of the header, which makes it 28 bytes long. The bulk
  // packet below leaves this unset and gets 27.
  setup.has_stage = true;
  setup.stage = kStageSetup;

  PacketHeader bulk;
  bulk.irp_id = 9;
  bulk.status = kUsbdCanceled;
  bulk.function = kFunctionBulkTransfer;
  bulk.completion = true;
  bulk.bus = 1;
  bulk.device = 0x0102;
  bulk.endpoint = 0x86;
  bulk.transfer = kTransferBulk;

  std::vector<uint8_t> out = {0xAA};  // appends behind what is there
  // The time is split into 1700000000 seconds (0x6553F100) and 123456 microseconds (0x0001E240).
  // The 8 bytes of data are only announced: they count in both lengths, 28 + 8 = 36 or 0x24, but
  // the call appends headers alone.
  AppendRecordHeaders(out, 1700000000123456ull, setup, 8);  // s.us
  EXPECT_THAT(out, ElementsAreArray<uint8_t>({
                       0xAA, 0x00, 0xF1, 0x53, 0x65,  // seconds
                       0x40, 0xE2, 0x01, 0x00,        // microseconds
                       0x24, 0x00, 0x00, 0x00,        // stored length 28 + 8
                       0x24, 0x00, 0x00, 0x00,        // original length
                       0x1C, 0x00,                    // header length 28
                       0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // IRP
                       0x00, 0x00, 0x00, 0x00,  // status: success
                       0x17, 0x00,              // URB_FUNCTION_VENDOR_DEVICE
                       0x00,                    // submission
                       0x01, 0x00,              // bus
                       0x02, 0x00,              // device
                       0x80,                    // endpoint
                       0x02,                    // control
                       0x08, 0x00, 0x00, 0x00,  // data length
                       0x00,                    // setup stage
                   }));

  // The record before must go, since the call appends and the expected bytes start at the seconds.
  out.clear();
  // 2000001 microseconds are 2 seconds and 1 microsecond. The data length has three different
  // bytes to show a carry into the higher ones: 0x10203 + 0x1B = 0x1021E, stored as 1E 02 01 00.
  AppendRecordHeaders(out, 2000001, bulk, 0x10203);
  EXPECT_THAT(out, ElementsAreArray<uint8_t>({
                       0x02, 0x00, 0x00, 0x00,              // seconds
                       0x01, 0x00, 0x00, 0x00,              // microseconds
                       0x1E, 0x02, 0x01, 0x00,              // 27 + 0x10203
                       0x1E, 0x02, 0x01, 0x00,              //
                       0x1B, 0x00,                          // header length 27
                       0x09, 0,    0,    0,    0, 0, 0, 0,  // IRP
                       0x00, 0x00, 0x01, 0xC0,  // USBD_STATUS_CANCELED
                       0x09, 0x00,              // bulk or interrupt
                       0x01,                    // completion
                       0x01, 0x00,              // bus
                       0x02, 0x01,              // device
                       0x86,                    // endpoint
                       0x03,                    // bulk
                       0x03, 0x02, 0x01, 0x00,  // data length
                   }));
}

}  // namespace
}  // namespace tervola::trace
