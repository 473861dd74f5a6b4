// What the ASF suites share.
#include "tests/asf/asf_test_support.h"

#include <sstream>

#include "framework/class_list.h"
#include "splitters/asf/asf_splitter.h"
#include "tests/support/container_harness.h"
#include "platform/readers/endian.h"
#include "splitters/asf/asf_objects.h"
#include "tests/support/fixtures.h"

namespace asftest {

// The extern declaration in the header gives this const external linkage; by default a const at
// namespace scope would be private to this source file.
const aktest::FilterMaker kAsfSplitter{classInfo(kAsfSplitterRow).text,
                                       CAsfSplitter::CreateInstance};

// Builds the ffmpeg command from the spec and, when cutTo is set, derives a second, shortened
// fixture from the first. Either step can fail, and the path is then empty.
std::string makeWmaFile(const WmaSpec& spec) {
  aktest::Signal signal;
  signal.sampleRate = spec.sampleRate;
  signal.channels = spec.channels;
  signal.seconds = spec.seconds;
  std::ostringstream command;
  command << "ffmpeg -v error -y -bitexact ";
  // Input 0 is the generated picture and input 1 the tone. The order of the two -map options puts
  // the video first in the file and the audio second.
  if (spec.videoFirst) {
    command << "-f lavfi -i testsrc=size=64x48:rate=10:duration=" << spec.seconds
            << " -i {in} -map 0:v -map 1:a -c:v wmv1 ";
  } else {
    command << "-i {in} ";
  }
  command << "-c:a " << spec.codec;
  // A value of 0 leaves the option out, which is what lets ffmpeg use its default; passing 0 would
  // ask for something else.
  if (spec.bitrateK) command << " -b:a " << spec.bitrateK << "k";
  if (spec.packetSize) command << " -packet_size " << spec.packetSize;
  command << " -f asf {out}";
  const std::string file = aktest::makeFixture(signal, command.str(), spec.extension);
  if (file.empty() || spec.cutTo == 0) return file;
  const size_t size = aktest::readFile(file).size();
  std::ostringstream cut;
  // The product is cut down to whole bytes: a cutTo of 0.6 keeps 6000 of 10000. The header stays
  // as it was written for the whole file.
  cut << "head -c " << static_cast<size_t>(static_cast<double>(size) * spec.cutTo)
      << " {in} > {out}";
  return aktest::makeFixtureFrom(file, cut.str(), spec.extension);
}

bool probeAudioObjects(const std::string& path, std::vector<aktest::ProbedPacket>* objects) {
  std::vector<aktest::ProbedPacket> all;
  if (!aktest::probePackets(path, &all)) return false;
  // Cleared only once probing has succeeded, so a failure leaves the caller's list as it was. A
  // file without audio gives true and an empty list.
  objects->clear();
  for (const aktest::ProbedPacket& p : all)
    if (p.codecType == "audio") objects->push_back(p);
  return true;
}

::testing::AssertionResult joinsInto(const std::vector<aktest::Bytes>& payloads,
                                     const std::vector<REFERENCE_TIME>& starts,
                                     const std::vector<aktest::ProbedPacket>& expected,
                                     size_t first, std::vector<JoinedObject>* joined) {
  joined->clear();
  // object is the expected object being filled and filled the number of its bytes matched so far.
  // For a 100-byte object, payloads of 60 and 40 bytes take filled to 60 and then to 100, which
  // moves on to the next object and resets it to 0.
  size_t object = first;
  size_t filled = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const aktest::Bytes& payload = payloads[i];
    // Comes before expected[object] is read, which would otherwise run off the list when payloads
    // are left over.
    if (object >= expected.size())
      return ::testing::AssertionFailure()
             << "payload " << i << " of " << payloads.size() << " (" << payload.size()
             << " bytes) comes after the last of " << expected.size() << " objects";
    const std::vector<BYTE>& want = expected[object].data;
    // The length is checked before the bytes, because std::equal takes its range from the payload
    // and would read past the end of want.
    if (filled + payload.size() > want.size())
      return ::testing::AssertionFailure()
             << "payload " << i << " (" << payload.size() << " bytes) runs past object "
             << object << " (" << filled << " of " << want.size() << " bytes filled)";
    if (!std::equal(payload.begin(), payload.end(), want.begin() + static_cast<long>(filled)))
      return ::testing::AssertionFailure()
             << "payload " << i << " differs from object " << object << " at byte " << filled;
    // Nothing filled yet means that this payload opens an object, so its time becomes the object's
    // start; later payloads add only bytes.
    if (filled == 0) {
      joined->push_back(JoinedObject());
      joined->back().start = starts[i];
    }
    joined->back().bytes.insert(joined->back().bytes.end(), payload.begin(), payload.end());
    ++joined->back().payloads;
    filled += payload.size();
    if (filled == want.size()) {
      ++object;
      filled = 0;
    }
  }
  // Running out of payloads is fine only on an object boundary. Here the last object was begun but
  // not completed; the next check catches objects that were never begun.
  if (filled != 0)
    return ::testing::AssertionFailure() << "object " << object << " ends after " << filled
                                         << " of " << expected[object].data.size() << " bytes";
  if (object != expected.size())
    return ::testing::AssertionFailure() << "objects " << object << " to " << expected.size() - 1
                                         << " are missing";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult joinsInto(const MediaPacketList& packets,
                                     const std::vector<aktest::ProbedPacket>& expected,
                                     size_t first, std::vector<JoinedObject>* joined) {
  std::vector<aktest::Bytes> payloads;
  std::vector<REFERENCE_TIME> starts;
  for (const MediaPacketPtr& p : packets) {
    // A packet of another stream ends the join at once, since its bytes would otherwise be
    // reported as a mismatch in the audio.
    if (p->m_streamId != 1)
      return ::testing::AssertionFailure() << "a packet of stream " << p->m_streamId;
    payloads.push_back(aktest::packetBytes(*p));
    starts.push_back(p->m_start);
  }
  return joinsInto(payloads, starts, expected, first, joined);
}

aktest::MutationTargets asfMutationTargets(const aktest::Bytes& file) {
  aktest::MutationTargets targets;
  targets.headerBytes = 24;
  // Too short for a Header Object: the result then has no record starts and no fields.
  if (file.size() < kAsfHeaderObjectSize) return targets;
  const size_t header = readLE32(file.data() + 16);
  targets.recordStarts.push_back(0);
  uint32_t packetSize = 0;
  // Walks the objects inside the header. The bound is the end of the header or of the file,
  // whichever comes first, and leaves room for a whole object head, so the GUID and size can be
  // read at each step.
  for (size_t at = kAsfHeaderObjectSize; at + kAsfObjectHeadSize <= std::min(header, file.size());) {
    targets.recordStarts.push_back(at);
    const uint64_t size = readLE64(file.data() + at + 16);
    if (std::equal(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 16,
                   kAsfFilePropertiesObject.bytes) &&
        at + kAsfObjectHeadSize + kAsfFilePropertiesSize <= file.size())
      packetSize = readLE32(file.data() + at + kAsfObjectHeadSize + kAsfMaxPacketSizeOffset);
    // A size below that of the head cannot be stepped over: 0 would keep the loop at the same
    // place for good.
    if (size < kAsfObjectHeadSize) break;
    at += static_cast<size_t>(size);
  }
  // The Data Object follows the Header Object, so the header's size is also its offset. It is
  // added without a look at the file's length.
  targets.recordStarts.push_back(header);
  // Without File Properties packetSize stays 0 and the loop must not start, as it would never
  // advance. With a 500-byte header, the 50-byte Data Object head and 300-byte packets, the starts
  // are 550, 850, 1150 and so on up to the end of the file, whatever follows the packets included.
  for (size_t at = header + kAsfDataObjectHeaderSize; packetSize && at < file.size();
       at += packetSize)
    targets.recordStarts.push_back(at);
  const uint64_t packet = packetSize;
  // Positions and widths are in bits from the start of a record: 128 is byte 16, the size in an
  // object's head, and 40 is byte 5 of a packet. The values sit around the limits, such as 23 and
  // 24 for an object's size or one byte either side of the real packet size.
  targets.fields = {
      {"object_size", 128, 64, true, {0, 23, 24, 30, 49, 50, 0x100000, 0xFFFFFFFFull}},
      {"packet_size", 8 * (kAsfObjectHeadSize + kAsfMaxPacketSizeOffset), 32, true,
       {0, 1, 2, packet - 1, packet + 1, 0x100000, 0x100001}},
      {"length_type_flags", 24, 8, false, {0x00, 0x01, 0x11, 0x60, 0x7F, 0xFF}},
      {"property_flags", 32, 8, false, {0x00, 0x01, 0x5D, 0xFF}},
      {"padding", 40, 16, true, {0, packet, packet + 1, 0xFFFF}},
      {"send_time", 56, 32, true, {0, 0xFFFFFFFFull, 0x80000000ull}},
      {"payload_flags", 104, 8, false, {0x00, 0x3F, 0xFF, 0x41, 0xC1}},
      {"replicated_length", 8 * 21, 8, false, {0, 1, 7, 8, 0xFF}},
  };
  return targets;
}

}  // namespace asftest
