// The ASF container over hand-made files: the header objects it takes and
// refuses, the data packet fields and payloads, the Data Object's bounds,
// the packet index, the duration and every kind of seek.
#include "splitters/asf/asf_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/media_time.h"
#include "framework/media_types.h"
#include "platform/readers/endian.h"
#include "tests/asf/asf_builder.h"
#include "tests/support/container_harness.h"
#include "tests/support/named_cases.h"

namespace {

using asftest::Bytes;
using asftest::FileSpec;
using asftest::PacketLayout;
using asftest::Payload;
using aktest::ByteWriter;

// Builds small ASF files in memory, opens them through ContainerUnderTest and compares what
// CAsfContainer reports and delivers. Table rows hold a function that makes the file, so each is
// built only when its test runs; withHeader, fileOf, timedFile and filmAt assemble the common
// shapes, and a row then patches single bytes or fields. The packet tests run everything through
// deliver, which opens, seeks to 0 and reads until an empty batch or a failure. The seek tests
// open first, then seek, and use firstDelivered to turn the bytes read back into a packet number.
// Downloads are imitated by revealing only a first part of the file.
const uint32_t kPacket = 400;

// Byte i is seed * 31 + i, cut to 8 bits: seed 9 starts at 279 - 256 = 23. The seed therefore
// shows in the first byte and a shifted or truncated payload does not compare equal.
Bytes counting(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed * 31 + i);
  return b;
}

// The object number stays 0 for every payload made here, so in these files only the offset tells a
// beginning (0) from a continuation.
Payload payloadOf(const Bytes& data, int stream = 1, uint32_t offset = 0) {
  Payload p;
  p.stream = stream;
  p.offset = offset;
  p.data = data;
  return p;
}

// A file of the usual header and one packet per list of payloads, sent
// 100 ms apart.
Bytes fileOf(const std::vector<std::vector<Payload>>& packets,
             const PacketLayout& layout = PacketLayout()) {
  FileSpec spec;
  spec.headerObjects = asftest::wmaHeader(kPacket);
  uint32_t time = 0;
  for (const std::vector<Payload>& payloads : packets) {
    // Each packet also lasts 100 ms, so the first one runs from 0 to 1000000 in units of 100 ns.
    spec.packets.push_back(asftest::dataPacket(kPacket, time, 100, payloads, layout));
    time += 100;
  }
  return asftest::asfFile(spec);
}

// Kept apart so that a case can tell a file that was refused, one without a track, a read that
// failed and a plain end of data. Payloads gathered before a failure stay in the lists.
struct Delivered {
  bool opened = false;
  bool hasTrack = false;
  bool readFailed = false;
  std::vector<Bytes> payloads;
  std::vector<REFERENCE_TIME> starts, stops;
};

Delivered deliver(const Bytes& file) {
  Delivered d;
  aktest::ContainerUnderTest<CAsfContainer> c(file);
  d.opened = c->open();
  if (!d.opened) return d;
  d.hasTrack = !aktest::tracksOf(*c).empty();
  // Reading starts from an explicit seek to the beginning, after open has had the chance to move
  // the position for its index.
  c->seek(0);
  for (;;) {
    MediaPacketList batch;
    // A false return is an error, while true with an empty batch is the end of the data; the loop
    // needs both exits.
    if (!c->readPackets(batch)) {
      d.readFailed = true;
      break;
    }
    if (batch.empty()) break;
    for (const MediaPacketPtr& p : batch) {
      // This is the track's id, which is 1 whatever number the stream has in the file.
      EXPECT_EQ(p->m_streamId, 1);
      d.payloads.push_back(aktest::packetBytes(*p));
      d.starts.push_back(p->m_start);
      d.stops.push_back(p->m_stop);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// Header objects.

struct HeaderCase {
  const char* name;
  std::function<Bytes()> file;
  bool opens;
  bool hasTrack;
  // Compared only when a track is expected; rows without one put 0 here as a filler. The bitrate
  // is compared whenever the file opens.
  int streamNumber;
  int bitrate;
};

Bytes withHeader(std::vector<Bytes> objects) {
  FileSpec spec;
  spec.headerObjects = std::move(objects);
  spec.packets.push_back(asftest::dataPacket(kPacket, 0, 10, {payloadOf(counting(50, 1))}));
  return asftest::asfFile(spec);
}

// The 10 extra bytes follow the 18 of WAVEFORMATEX, which gives the format length of 28 checked in
// the test.
Bytes wave() { return asftest::waveFormat(0x161, 2, 44100, 8000, 371, 16, Bytes(10, 7)); }

Bytes videoTypeSpecific() { return Bytes(40, 0x55); }

// A Stream Properties GUID and a size of 78 with the 54 bytes after them,
// no WAVEFORMATEX.
Bytes shortStreamProperties() {
  ByteWriter w;
  // The size 78 is 24 bytes of GUID and size plus the 54 written after them: 16 of the media GUID
  // and 38 of fill. Nothing is left for type-specific data.
  w.bytes(kAsfStreamPropertiesObject.bytes, 16).le64(78).bytes(kAsfAudioMedia.bytes, 16).fill(38);
  return w.take();
}

// The argument is the body's size; the object is 24 bytes longer with its GUID and size.
Bytes bigPadding(size_t size) {
  const AsfGuid padding = makeAsfGuid(0x1806D474, 0xCADF, 0x4509, 0xA4BA9AABCB96AAE8ULL);
  return asftest::asfObject(padding, Bytes(size, 0));
}

// After the function that makes the file, a row gives: opens, has a track, stream number, bitrate.
// The encrypted row's flags 0x8002 leave stream number 2 in bits 0-6, and the high bit does not
// keep the stream from being taken.
const HeaderCase kHeaderCases[] = {
    {"plain_header_max_bitrate", [] { return withHeader(asftest::wmaHeader(kPacket)); }, true,
     true, 1, 64000},
    {"stream_bitrate_of_the_chosen_stream",
     [] {
       // Three different rates show which is preferred: the record of stream 2 wins over the 64000
       // of the file properties, and the record of stream 1 must not be picked up.
       return withHeader({asftest::fileProperties(kPacket, 0, 64000),
                          asftest::audioStream(2, wave()),
                          asftest::streamBitrateProperties({{1, 11000}, {2, 48000}})});
     },
     true, true, 2, 48000},
    {"no_bitrate_anywhere",
     [] { return withHeader({asftest::fileProperties(kPacket, 0, 0), asftest::audioStream(1, wave())}); },
     true, true, 1, 0},
    {"encrypted_stream_2",
     [] { return withHeader({asftest::fileProperties(kPacket, 0, 1), asftest::audioStream(0x8002, wave())}); },
     true, true, 2, 1},
    {"video_first_audio_taken",
     [] {
       return withHeader({asftest::fileProperties(kPacket, 0, 1),
                          asftest::streamProperties(asftest::kVideoMedia, 1, videoTypeSpecific()),
                          asftest::audioStream(3, wave())});
     },
     true, true, 3, 1},
    {"video_only_has_no_track",
     [] {
       // The video stream carries a valid WAVEFORMATEX, so only its type GUID can keep it from
       // becoming a track.
       return withHeader({asftest::fileProperties(kPacket, 0, 1),
                          asftest::streamProperties(asftest::kVideoMedia, 1, wave())});
     },
     true, false, 0, 1},
    {"stream_properties_with_54_bytes_passed_over",
     [] {
       // The good stream comes after the short one, so finding number 4 proves that the scan goes
       // on past it.
       return withHeader({asftest::fileProperties(kPacket, 0, 1), shortStreamProperties(),
                          asftest::audioStream(4, wave())});
     },
     true, true, 4, 1},
    {"stream_properties_with_54_bytes_at_the_end",
     [] { return withHeader({asftest::fileProperties(kPacket, 0, 1), shortStreamProperties()}); },
     true, false, 0, 1},
    {"extra_bytes_past_their_object",
     [] {
       Bytes stream = asftest::audioStream(1, wave());
       // 24 bytes of object head, 54 of fixed fields and 16 into WAVEFORMATEX lead to cbSize. It
       // now claims 200 bytes where 10 follow. The file properties come after this object, so the
       // bitrate of 1 shows that parsing continued.
       aktest::patchLE(&stream, 24 + 54 + 16, 200, 2);  // cbSize
       return withHeader({stream, asftest::fileProperties(kPacket, 0, 1)});
     },
     true, false, 0, 1},
    {"file_properties_object_too_small",
     [] {
       Bytes properties = asftest::fileProperties(kPacket, 0, 1);
       // Offset 16 is the object's size, right behind its GUID. The expected bitrate is 0, not the
       // 1 written in the body, while the audio stream behind the object is still found.
       aktest::patchLE(&properties, 16, 100, 8);
       return withHeader({properties, asftest::audioStream(1, wave())});
     },
     true, true, 1, 0},
    {"header_body_above_1MiB_data_object_found",
     [] {
       std::vector<Bytes> objects = asftest::wmaHeader(kPacket);
       // The padding goes last, so track and bitrate lie before it. The Data Object behind it can
       // be reached only by the header's stated size, not from where the parsing of the objects
       // stopped.
       objects.push_back(bigPadding(0x100000 + 5000));
       return withHeader(objects);
     },
     true, true, 1, 64000},
    {"stream_past_the_first_MiB_not_seen",
     [] {
       // The padding's body alone is 1 MiB, which pushes the audio stream beyond it. The file
       // still opens, with the bitrate from the object in front.
       return withHeader({asftest::fileProperties(kPacket, 0, 1), bigPadding(0x100000),
                          asftest::audioStream(1, wave())});
     },
     true, false, 0, 1},
    {"header_size_below_30",
     [] {
       Bytes file = withHeader(asftest::wmaHeader(kPacket));
       aktest::patchLE(&file, 16, 29, 8);
       return file;
     },
     false, false, 0, 0},
    {"not_a_header_object",
     [] {
       Bytes file = withHeader(asftest::wmaHeader(kPacket));
       file[0] ^= 1;
       return file;
     },
     false, false, 0, 0},
    {"no_data_object_after_the_header",
     [] {
       Bytes file = withHeader(asftest::wmaHeader(kPacket));
       // The header's size is also where the Data Object begins, as the header opens the file. Its
       // low 32 bits are enough for a header this small. The next line flips a bit in the Data
       // Object's GUID.
       const size_t header = readLE32(file.data() + 16);
       file[header + 3] ^= 1;
       return file;
     },
     false, false, 0, 0},
    {"data_object_head_cut_short",
     [] {
       Bytes file = withHeader(asftest::wmaHeader(kPacket));
       // 40 bytes of the Data Object remain: its GUID and size are whole, but the rest of its head
       // is not.
       file.resize(readLE32(file.data() + 16) + 40);
       return file;
     },
     false, false, 0, 0},
    {"header_body_past_the_file",
     [] {
       Bytes file = withHeader(asftest::wmaHeader(kPacket));
       aktest::patchLE(&file, 16, file.size() + 10, 8);
       return file;
     },
     false, false, 0, 0},
};

// GoogleTest finds this by overload and prints the case's name in place of a dump of the struct's
// bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class AsfHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AsfHeaderTest, OpensWithTheStreamAndBitrate) {
  const HeaderCase& c = GetParam();
  aktest::ContainerUnderTest<CAsfContainer> container(c.file());
  ASSERT_EQ(container->open(), c.opens);
  if (!c.opens) return;
  const TrackList tracks = aktest::tracksOf(*container);
  // Fatal, because tracks[0] is read below whenever a track is expected.
  ASSERT_EQ(!tracks.empty(), c.hasTrack);
  EXPECT_EQ(container->getBitrate(), c.bitrate);
  if (!c.hasTrack) return;
  // The number in the file, 1 to 4 in the table, as opposed to the track's own id, which is 1 in
  // each case.
  EXPECT_EQ(container->streamNumber(), c.streamNumber);
  const CAudioTrack& track = static_cast<const CAudioTrack&>(*tracks[0]);
  EXPECT_EQ(track.m_id, 1);
  EXPECT_EQ(track.m_formatTag, 0x161);
  EXPECT_EQ(track.m_channels, 2);
  EXPECT_EQ(track.m_sampleRate, 44100);
  EXPECT_EQ(track.m_avgBytesPerSec, 8000);
  EXPECT_EQ(track.m_blockAlign, 371);
  EXPECT_EQ(track.m_bitsPerSample, 16);
  EXPECT_EQ(track.m_codecPrivate.m_size, 10);
  ASSERT_EQ(track.m_mediaTypes.size(), 1u);
  const CMediaType& type = *track.m_mediaTypes[0];
  EXPECT_EQ(*type.Subtype(), FOURCCMap(0x161));
  EXPECT_EQ(type.FormatLength(), 28u);
}

AKTEST_NAMED_CASES(Table, AsfHeaderTest, kHeaderCases);

// ---------------------------------------------------------------------------
// Data packets and payloads.

struct PacketCase {
  const char* name;
  std::function<Bytes()> file;
  bool readFails;
  std::vector<Bytes> payloads;
  std::vector<REFERENCE_TIME> starts = {};  // empty: not checked
  std::vector<REFERENCE_TIME> stops = {};
};

// Starts from the default layout, so a row names only the fields in which it differs.
PacketLayout layout(std::function<void(PacketLayout&)> change) {
  PacketLayout l;
  change(l);
  return l;
}

// A compressed payload: one replicated byte, then sub-payloads each led by
// its length.
Payload compressed(const std::vector<Bytes>& parts, int extraLength = -1) {
  Payload p;
  // One replicated byte is what marks the payload as compressed. Its value 9 does not show in the
  // expected times: both sub-payloads start at 0.
  p.replicated = Bytes(1, 9);
  for (const Bytes& part : parts) {
    // When extraLength is given it replaces the true length of every part, it is not added to it.
    // The length is a single byte, so a part must stay below 256 bytes. Parts of 99 and 199 give 1
    // + 99 + 1 + 199 = 300.
    p.data.push_back(static_cast<BYTE>(extraLength >= 0 ? extraLength : part.size()));
    p.data.insert(p.data.end(), part.begin(), part.end());
  }
  return p;
}

// Each pair is a send time and a duration in milliseconds. Starts count from the first packet:
// 3000 then 5000 gives 0 and 20000000, and a duration of 46 makes the second stop 20460000.
Bytes timedFile(const std::vector<std::pair<uint32_t, uint16_t>>& times) {
  FileSpec spec;
  spec.headerObjects = asftest::wmaHeader(kPacket);
  int n = 0;
  for (const auto& t : times)
    spec.packets.push_back(
        asftest::dataPacket(kPacket, t.first, t.second, {payloadOf(counting(20, n++))}));
  return asftest::asfFile(spec);
}

const PacketCase kPacketCases[] = {
    {"error_correction_0x82_two_bytes", [] { return fileOf({{payloadOf(counting(100, 1))}}); },
     false, {counting(100, 1)}, {0}, {1000000}},
    {"no_error_correction",
     [] {
       return fileOf({{payloadOf(counting(100, 1))}},
                     layout([](PacketLayout& l) { l.errorCorrection = false; }));
     },
     false, {counting(100, 1)}},
    {"multiple_0x11_area_ends_before_the_padding",
     [] {
       // Without a length field the payload reaches to the end of the payload area, so exactly 100
       // bytes come out only if the padding is taken off first. 0x11 is the multiple-payloads bit
       // plus padding type 2 in bits 3-4.
       return fileOf({{payloadOf(counting(100, 1))}},
                     layout([](PacketLayout& l) { l.payloadLengthType = 0; }));
     },
     false, {counting(100, 1)}},
    {"single_payload_before_the_padding",
     [] {
       return fileOf({{payloadOf(counting(77, 2))}},
                     layout([](PacketLayout& l) { l.multiple = false; }));
     },
     false, {counting(77, 2)}},
    {"packet_length_and_padding_both",
     [] {
       return fileOf({{payloadOf(counting(77, 2))}}, layout([](PacketLayout& l) {
                       l.multiple = false;
                       l.packetLengthType = 2;
                       l.packetLength = kPacket - 30;
                     }));
     },
     false, {counting(77, 2)}},
    {"packet_length_above_the_packet_size",
     [] {
       return fileOf({{payloadOf(counting(20, 2))}}, layout([](PacketLayout& l) {
                       l.packetLengthType = 2;
                       // 401 against a packet of 400: the read fails and nothing is delivered,
                       // although the payload itself is intact.
                       l.packetLength = kPacket + 1;
                     }));
     },
     true, {}},
    {"padding_longer_than_the_packet",
     [] {
       return fileOf({{payloadOf(counting(20, 3))}}, layout([](PacketLayout& l) {
                       l.multiple = false;
                       // Type 3 is a 32-bit field, needed to hold the huge value. The override is
                       // 64 bits wide, so 0xFFFFFFF0 is not mistaken for the -1 that asks for the
                       // true padding.
                       l.paddingType = 3;
                       l.paddingOverride = 0xFFFFFFF0;
                     }));
     },
     // The bytes left in the packet: the payload and the zero fill.
     false, {[] {
       Bytes b = counting(20, 3);
       // Subtracted in order: error correction 3, flags 2, padding length 4, send time and
       // duration 6, stream 1, object number 1, offset 4, replicated length 1 and replicated data
       // 8. That is 30, so 370 bytes are left: 20 of payload and 350 zeros.
       b.resize(kPacket - 3 - 2 - 4 - 6 - 1 - 1 - 4 - 1 - 8, 0);
       return b;
     }()}},
    {"send_time_5000_after_3000_duration_46", [] { return timedFile({{3000, 10}, {5000, 46}}); },
     false, {counting(20, 0), counting(20, 1)}, {0, 20000000}, {100000, 20460000}},
    {"send_times_before_the_first_are_negative",
     [] { return timedFile({{3000, 0}, {2000, 0}}); },
     false, {counting(20, 0), counting(20, 1)}, {0, -10000000}, {0, -10000000}},
    {"compressed_300_bytes_of_99_and_199",
     [] { return fileOf({{compressed({counting(99, 4), counting(199, 5)})}}); }, false,
     {counting(99, 4), counting(199, 5)}, {0, 0}, {1000000, 1000000}},
    {"compressed_sub_payload_past_its_payload",
     [] { return fileOf({{compressed({counting(30, 4)}, 60)}}); }, false, {}},
    {"other_streams_released",
     [] {
       // The wanted payload sits between two of other streams, so the first has to be stepped over
       // by its length to reach it.
       return fileOf({{payloadOf(counting(30, 1), 2), payloadOf(counting(40, 2), 1),
                       payloadOf(counting(50, 3), 5)}});
     },
     false, {counting(40, 2)}},
    {"packet_without_payloads_in_the_middle",
     [] {
       // The second packet is empty and the third holds only stream 2. As deliver stops at an
       // empty batch, the container must read on through both by itself to reach the fourth.
       return fileOf({{payloadOf(counting(30, 1))}, {}, {payloadOf(counting(30, 2), 2)},
                      {payloadOf(counting(30, 3))}});
     },
     false, {counting(30, 1), counting(30, 3)}},
    {"payload_length_past_the_packet",
     [] {
       Bytes file = fileOf({{payloadOf(counting(30, 1))}});
       // The 16-bit length of the first payload, after the packet's head.
       const size_t packet = file.size() - kPacket;
       // The sum is 29. It differs from the single-payload head by a 16-bit padding length and the
       // one byte that counts the payloads.
       aktest::patchLE(&file, packet + 3 + 2 + 2 + 6 + 1 + 1 + 1 + 4 + 1 + 8, 60000, 2);
       return file;
     },
     false, {[] {
       Bytes b = counting(30, 1);
       // 29 bytes and the 2 of the length leave 369. The payload is cut at the packet's end, not
       // at the padding, so 339 zeros follow its 30 bytes.
       b.resize(kPacket - (3 + 2 + 2 + 6 + 1 + 1 + 1 + 4 + 1 + 8 + 2), 0);
       return b;
     }()}},
    {"error_correction_longer_than_the_packet",
     [] {
       FileSpec spec;
       spec.headerObjects = asftest::wmaHeader(16);
       spec.packets.push_back(Bytes(16, 0));
       // The high bit announces error correction and the low four bits give its length, 15. With
       // the flag byte that uses up all 16 bytes and leaves none for the packet's own fields.
       spec.packets[0][0] = 0x8F;
       return asftest::asfFile(spec);
     },
     true, {}},
    {"index_object_after_the_data_not_read",
     [] {
       FileSpec spec;
       spec.headerObjects = asftest::wmaHeader(kPacket);
       spec.packets.push_back(asftest::dataPacket(kPacket, 0, 0, {payloadOf(counting(30, 1))}));
       // Bytes after the Data Object that read as a packet of the stream.
       spec.trailer = asftest::dataPacket(kPacket, 50, 0, {payloadOf(counting(30, 9))});
       return asftest::asfFile(spec);
     },
     false, {counting(30, 1)}},
    {"data_object_size_0_reads_to_the_end",
     [] {
       FileSpec spec;
       spec.headerObjects = asftest::wmaHeader(kPacket);
       spec.packets.push_back(asftest::dataPacket(kPacket, 0, 0, {payloadOf(counting(30, 1))}));
       spec.trailer = asftest::dataPacket(kPacket, 50, 0, {payloadOf(counting(30, 9))});
       // The same trailer as in the case before, but a size of 0 sets no end to the data, so it is
       // now read as a second packet.
       spec.dataSizeOverride = 0;
       return asftest::asfFile(spec);
     },
     false, {counting(30, 1), counting(30, 9)}},
    {"file_cut_inside_a_packet",
     [] {
       Bytes file = fileOf({{payloadOf(counting(30, 1))}, {payloadOf(counting(30, 2))}});
       // The 10 bytes lost are only padding and the second payload is complete, yet an incomplete
       // packet is not delivered. It counts as the end of the data, not as a failure.
       file.resize(file.size() - 10);
       return file;
     },
     false, {counting(30, 1)}},
    {"packet_size_above_the_limit",
     [] {
       FileSpec spec;
       // The file holds no packets at all, so a plain end of data would give an empty batch. The
       // failure expected here comes from the packet size, and only on reading: the file must
       // still open.
       spec.headerObjects = asftest::wmaHeader(CAsfContainer::kMaxDataPacketSize + 1);
       return asftest::asfFile(spec);
     },
     true, {}},
    {"packet_size_1",
     [] {
       FileSpec spec;
       spec.headerObjects = asftest::wmaHeader(1);
       spec.packets.push_back(Bytes(1, 0));
       return asftest::asfFile(spec);
     },
     true, {}},
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class AsfPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(AsfPacketTest, DeliversThePayloads) {
  const PacketCase& c = GetParam();
  const Delivered d = deliver(c.file());
  // Every row has to open and have a track, including those whose reading fails.
  ASSERT_TRUE(d.opened);
  ASSERT_TRUE(d.hasTrack);
  EXPECT_EQ(d.readFailed, c.readFails);
  ASSERT_EQ(d.payloads.size(), c.payloads.size());
  for (size_t i = 0; i < c.payloads.size(); ++i)
    EXPECT_EQ(d.payloads[i], c.payloads[i]) << "payload " << i;
  // Stops are compared only in rows that also give starts.
  if (!c.starts.empty()) {
    EXPECT_EQ(d.starts, c.starts);
    EXPECT_EQ(d.stops, c.stops);
  }
}

AKTEST_NAMED_CASES(Table, AsfPacketTest, kPacketCases);

// ---------------------------------------------------------------------------
// Index, duration and seeking.

// Packets of `size` bytes sent at the given milliseconds, each one whole
// object of counting bytes.
Bytes filmAt(const std::vector<uint32_t>& times, uint32_t size = kPacket,
             uint64_t sendDuration = 0) {
  // The 40 bytes and the seed n are what firstDelivered looks for, so the two must be changed
  // together.
  FileSpec spec;
  spec.headerObjects = asftest::wmaHeader(size, sendDuration);
  int n = 0;
  for (uint32_t t : times)
    spec.packets.push_back(asftest::dataPacket(size, t, 0, {payloadOf(counting(40, n++))}));
  return asftest::asfFile(spec);
}

// The index of the first packet delivered from the position, -1 for none.
int firstDelivered(CAsfContainer& c, REFERENCE_TIME* start = nullptr) {
  MediaPacketList batch;
  if (!c.readPackets(batch) || batch.empty()) return -1;
  const Bytes bytes = aktest::packetBytes(*batch.front());
  if (start) *start = batch.front()->m_start;
  // 31 is odd, so seeds 0 to 255 all start with a different byte and the match is unique; seed 256
  // would repeat seed 0. Unknown bytes give -1, the same as nothing delivered.
  for (int n = 0; n < 256; ++n)
    if (bytes == counting(40, n)) return n;
  return -1;
}

TEST(AsfIndexTest, TheDurationIsTheLastIndexedPacketsTime) {
  aktest::ContainerUnderTest<CAsfContainer> c(filmAt({0, 90000, 180000}));
  ASSERT_TRUE(c->open());
  EXPECT_EQ(c->index().size(), 3u);
  // 180000 ms in units of 100 ns. The packets have duration 0 and the header no send duration, so
  // the value can come only from the index.
  EXPECT_EQ(c->m_duration, 1800000000);
  // Data start and the entries' positions: one packet each.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(c->index()[i].m_offset, c->dataStart() + static_cast<LONGLONG>(i * kPacket));
}

TEST(AsfIndexTest, ADownloadHasTheSendDurationUntilIndexed) {
  const Bytes file = filmAt({0, 100, 200}, kPacket, 55550000);
  aktest::SourceSetup setup;
  // One byte short of the file is enough to make it an unfinished download, and open then builds
  // no index.
  setup.downloadInitial = static_cast<LONGLONG>(file.size()) - 1;
  aktest::ContainerUnderTest<CAsfContainer> c(file, setup);
  ASSERT_TRUE(c->open());
  EXPECT_TRUE(c->index().empty());
  EXPECT_EQ(c->m_duration, 55550000);
  // The setup is reused because both files have the same length: they differ only in the value of
  // the send duration, which is 0 here and so gives an unknown duration.
  aktest::ContainerUnderTest<CAsfContainer> unknown(filmAt({0, 100, 200}), setup);
  ASSERT_TRUE(unknown->open());
  EXPECT_EQ(unknown->m_duration, kUnknownDuration);
}

struct SeekCase {
  const char* name;
  REFERENCE_TIME target;
  int firstPacket;
  // The start time of the first packet in the pre-read queue after the seek.
  REFERENCE_TIME prereadFrom;  // -1: nothing pre-read
};

// The packets are sent at 0, 372 and 743 ms. A target just before 372 lands on packet 0 like a
// target of zero, but only the former pre-reads.
const SeekCase kSeekCases[] = {
    {"zero_to_the_first_packet", 0, 0, -1},
    {"negative_to_the_first_packet", -5000000, 0, -1},
    {"500ms_to_the_entry_at_372", 5000000, 1, 3720000},
    {"900ms_to_the_last_entry", 9000000, 2, 7430000},
    {"372ms_exactly", 3720000, 1, 3720000},
    {"just_before_372", 3719999, 0, 0},
    {"far_past_the_end", 9000000000000LL, 2, 7430000},
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class AsfSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(AsfSeekTest, LandsOnTheEntryAtOrBeforeTheTarget) {
  const SeekCase& s = GetParam();
  aktest::ContainerUnderTest<CAsfContainer> c(filmAt({0, 372, 743}));
  ASSERT_TRUE(c->open());
  // Leave the position elsewhere first.
  MediaPacketList skipped;
  c->readPackets(skipped);
  c->readPackets(skipped);
  ASSERT_TRUE(c->seek(s.target));
  if (s.prereadFrom < 0) {
    EXPECT_TRUE(c->m_prereadQueue.empty());
  } else {
    ASSERT_FALSE(c->m_prereadQueue.empty());
    EXPECT_EQ(c->m_prereadQueue.front()->m_start, s.prereadFrom);
  }
  // The pre-read packet must come out first, so filling the queue may not lose or repeat data.
  EXPECT_EQ(firstDelivered(*c), s.firstPacket);
}

AKTEST_NAMED_CASES(Table, AsfSeekTest, kSeekCases);

// A download of `count` packets of 4,096 bytes 372 ms apart, of which
// `available` have arrived.
struct Download {
  Bytes file;
  LONGLONG headerSize;
  // When times are given, count must equal their number, as the header's size is found by
  // subtracting count packets from the file.
  explicit Download(int count, std::vector<uint32_t> times = {}) {
    if (times.empty())
      for (int n = 0; n < count; ++n) times.push_back(372u * n);
    file = filmAt(times, 4096);
    headerSize = static_cast<LONGLONG>(file.size()) - 4096LL * count;
  }
  aktest::SourceSetup arrived(int packets) const {
    aktest::SourceSetup setup;
    // Ends exactly on a packet boundary, so the index can hold exactly that many entries.
    setup.downloadInitial = headerSize + 4096LL * packets;
    return setup;
  }
};

TEST(AsfDownloadSeekTest, PastTheIndexExtrapolatesFromTheFirstTwoEntries) {
  const Download d(40);
  aktest::ContainerUnderTest<CAsfContainer> c(d.file, d.arrived(25));
  ASSERT_TRUE(c->open());
  // 10 s lies past the last entry, 24 x 372 = 8928 ms. At 372 ms a packet, 10000 / 372 is 26 whole
  // steps.
  ASSERT_TRUE(c->seek(100000000));
  EXPECT_EQ(c->index().size(), 25u);
  EXPECT_TRUE(c->m_prereadQueue.empty());
  // The target packet had not arrived at the time of the seek, which is why nothing was pre-read;
  // it has to arrive before it can be read.
  c.filter()->advanceDownload(static_cast<LONGLONG>(d.file.size()));
  // dataStart + 26 x 4,096: the 27th packet.
  EXPECT_EQ(firstDelivered(*c), 26);
}

TEST(AsfDownloadSeekTest, FewerThanTwentyEntriesRefuseTheSeek) {
  const Download d(40);
  aktest::ContainerUnderTest<CAsfContainer> c(d.file, d.arrived(19));
  ASSERT_TRUE(c->open());
  EXPECT_FALSE(c->seek(100000000));
  // The seek indexes what has arrived before it refuses, so the 19 entries are there.
  EXPECT_EQ(c->index().size(), 19u);
}

TEST(AsfDownloadSeekTest, WithinTheIndexSearchesIt) {
  const Download d(40);
  aktest::ContainerUnderTest<CAsfContainer> c(d.file, d.arrived(30));
  ASSERT_TRUE(c->open());
  // 3720 ms and five units of 100 ns, just past entry 10.
  ASSERT_TRUE(c->seek(372 * 10 * 10000 + 5));
  EXPECT_EQ(firstDelivered(*c), 10);
}

TEST(AsfDownloadSeekTest, EqualFirstTimesExtrapolateWithoutDividingByZero) {
  std::vector<uint32_t> times = {0, 0};
  for (int n = 1; n < 59; ++n) times.push_back(372u * n);
  const Download d(60, times);
  aktest::ContainerUnderTest<CAsfContainer> c(d.file, d.arrived(25));
  ASSERT_TRUE(c->open());
  // The rate of entries 0 and 2: 372 ms per two packets.
  ASSERT_TRUE(c->seek(100000000));
  c.filter()->advanceDownload(static_cast<LONGLONG>(d.file.size()));
  // 10000 / 372 is 26 whole steps of two packets each, so packet 52. Counting single packets of
  // 186 ms would give 53.
  EXPECT_EQ(firstDelivered(*c), 52);

  // Every entry at one time: no rate; the last entry.
  const Download same(30, std::vector<uint32_t>(30, 0));
  aktest::ContainerUnderTest<CAsfContainer> flat(same.file, same.arrived(25));
  ASSERT_TRUE(flat->open());
  // Pre-reading would wait for the rest of the download.
  flat->m_prereadTarget = -1;
  ASSERT_TRUE(flat->seek(100000000));
  flat.filter()->advanceDownload(static_cast<LONGLONG>(same.file.size()));
  EXPECT_EQ(firstDelivered(*flat), 24);
}

TEST(AsfDownloadSeekTest, LaterSeeksExtendTheIndexWithoutRepeatingItsLastEntry) {
  const Download d(40);
  aktest::ContainerUnderTest<CAsfContainer> c(d.file, d.arrived(22));
  ASSERT_TRUE(c->open());
  ASSERT_TRUE(c->seek(100000000));
  ASSERT_EQ(c->index().size(), 22u);
  // Adds 8 packets to the 22 that have arrived, so the second seek finds 30.
  c.filter()->advanceDownload(4096 * 8);
  ASSERT_TRUE(c->seek(200000000));
  // An index rebuilt or continued from its last entry inclusive would give more than 30; the loop
  // below would see the repeat as a distance of 0.
  ASSERT_EQ(c->index().size(), 30u);
  for (size_t i = 1; i < c->index().size(); ++i)
    EXPECT_EQ(c->index()[i].m_offset - c->index()[i - 1].m_offset, 4096) << "entry " << i;
}

TEST(AsfSeekTest, StartsAtAPayloadThatBeginsAnObject) {
  // Object 0 spans packets 0 and 1; object 1 begins in packet 1 after it and
  // continues in packet 2, which holds no beginning and has no entry.
  const Bytes o0 = counting(300, 1), o1 = counting(500, 2);
  FileSpec spec;
  spec.headerObjects = asftest::wmaHeader(kPacket);
  spec.packets.push_back(asftest::dataPacket(
      kPacket, 0, 0, {payloadOf(Bytes(o0.begin(), o0.begin() + 200))}));
  spec.packets.push_back(asftest::dataPacket(
      kPacket, 100, 0,
      {payloadOf(Bytes(o0.begin() + 200, o0.end()), 1, 200),
       payloadOf(Bytes(o1.begin(), o1.begin() + 200))}));
  // Offset 200 makes this a continuation, as does 450 in the next packet. Neither packet gets an
  // entry, which leaves the index with two.
  spec.packets.push_back(asftest::dataPacket(
      kPacket, 200, 0, {payloadOf(Bytes(o1.begin() + 200, o1.begin() + 450), 1, 200)}));
  spec.packets.push_back(
      asftest::dataPacket(kPacket, 300, 0, {payloadOf(Bytes(o1.begin() + 450, o1.end()), 1, 450)}));
  aktest::ContainerUnderTest<CAsfContainer> c(asftest::asfFile(spec));
  ASSERT_TRUE(c->open());
  ASSERT_EQ(c->index().size(), 2u);
  EXPECT_EQ(c->index()[1].m_timeMs, 100);
  // 150 ms and 250 ms. The second is later than the send time of packet 2, yet must still go back
  // to packet 1, where the object begins.
  for (const REFERENCE_TIME t : {REFERENCE_TIME(1500000), REFERENCE_TIME(2500000)}) {
    ASSERT_TRUE(c->seek(t));
    const MediaPacketList packets = aktest::readAllPackets(*c);
    Bytes joined;
    for (const MediaPacketPtr& p : packets) aktest::append(&joined, aktest::packetBytes(*p));
    // Packet 1 starts with the last 100 bytes of object 0; they have to be dropped after the seek
    // for the joined bytes to equal object 1.
    EXPECT_EQ(joined, o1) << "after a seek to " << t;
    EXPECT_EQ(packets.front()->m_start, 1000000);
  }
}

}  // namespace
