// Channel masks and FAAD2 channel reordering.
#include "decoders/aac/channel_order.h"

namespace {

// For each mask bit from the lowest: the position that matches it exactly
// and the one that may stand in for it.
struct SpeakerMatch {
  DWORD bit;
  int exact;
  int substitute;
};

// Rows ascend by mask bit, the order in which PCM channels are interleaved, and buildChannelMap
// takes its slots in row order. Front left and right appear twice: the plain pair claims its
// channels first, and the pair beside the centre takes a second one if present.
const SpeakerMatch kSpeakers[] = {
    {SPEAKER_FRONT_LEFT, kAacFrontLeft, kAacUnknownChannel},
    {SPEAKER_FRONT_RIGHT, kAacFrontRight, kAacUnknownChannel},
    {SPEAKER_FRONT_CENTER, kAacFrontCenter, kAacUnknownChannel},
    {SPEAKER_LOW_FREQUENCY, kAacLfe, kAacUnknownChannel},
    {SPEAKER_BACK_LEFT, kAacBackLeft, kAacSideLeft},
    {SPEAKER_BACK_RIGHT, kAacBackRight, kAacSideRight},
    {SPEAKER_FRONT_LEFT_OF_CENTER, kAacFrontLeft, kAacUnknownChannel},
    {SPEAKER_FRONT_RIGHT_OF_CENTER, kAacFrontRight, kAacUnknownChannel},
    {SPEAKER_BACK_CENTER, kAacBackCenter, kAacUnknownChannel},
    {SPEAKER_SIDE_LEFT, kAacSideLeft, kAacBackLeft},
    {SPEAKER_SIDE_RIGHT, kAacSideRight, kAacBackRight},
};

}  // namespace

unsigned char aacSpeakerPosition(DWORD speaker) {
  switch (speaker) {
    case SPEAKER_FRONT_CENTER: return kAacFrontCenter;
    case SPEAKER_FRONT_LEFT:
    case SPEAKER_FRONT_LEFT_OF_CENTER: return kAacFrontLeft;
    case SPEAKER_FRONT_RIGHT:
    case SPEAKER_FRONT_RIGHT_OF_CENTER: return kAacFrontRight;
    case SPEAKER_SIDE_LEFT: return kAacSideLeft;
    case SPEAKER_SIDE_RIGHT: return kAacSideRight;
    case SPEAKER_BACK_LEFT: return kAacBackLeft;
    case SPEAKER_BACK_RIGHT: return kAacBackRight;
    case SPEAKER_BACK_CENTER: return kAacBackCenter;
    case SPEAKER_LOW_FREQUENCY: return kAacLfe;
    default: return kAacUnknownChannel;
  }
}

// For mask 0x3F and positions {1, 2, 3, 4, 5, 9}, front left, right, centre and LFE match exactly
// and the back pair takes the side channels, giving the map {1, 2, 0, 5, 3, 4}.
bool buildChannelMap(const unsigned char* positions, int channels, DWORD mask, int* map) {
  if (channels <= 0 || channels > kMaxReorderedChannels) return false;
  // Gives callers the identity on the early return below.
  for (int i = 0; i < channels; ++i) map[i] = i;

  // The speakers of the mask, in output order.
  const SpeakerMatch* slots[kMaxReorderedChannels];
  int slotCount = 0;
  for (const SpeakerMatch& speaker : kSpeakers)
    if ((mask & speaker.bit) && slotCount < kMaxReorderedChannels) slots[slotCount++] = &speaker;
  if (slotCount != channels || !positions) return false;

  int source[kMaxReorderedChannels];
  bool used[kMaxReorderedChannels] = {};
  for (int i = 0; i < channels; ++i) source[i] = -1;
  // Takes the first unclaimed decoder channel with this position, so no channel feeds two slots.
  auto claim = [&](int slot, int position) {
    if (position == kAacUnknownChannel) return;
    for (int c = 0; c < channels; ++c) {
      if (!used[c] && positions[c] == position) {
        used[c] = true;
        source[slot] = c;
        return;
      }
    }
  };
  // All exact matches go before any substitute; otherwise a back slot could take a side channel
  // that a later side slot matches exactly.
  for (int slot = 0; slot < channels; ++slot) claim(slot, slots[slot]->exact);
  for (int slot = 0; slot < channels; ++slot)
    if (source[slot] < 0) claim(slot, slots[slot]->substitute);
  int next = 0;
  for (int slot = 0; slot < channels; ++slot) {
    // Slots and channels are equal in number and each filled slot uses one channel, so an empty
    // slot always finds a free one and the search stays in range.
    if (source[slot] >= 0) continue;
    while (used[next]) ++next;
    used[next] = true;
    source[slot] = next;
  }

  bool reordered = false;
  for (int i = 0; i < channels; ++i) {
    map[i] = source[i];
    if (source[i] != i) reordered = true;
  }
  return reordered;
}

void copyReorderedChannels(int16_t* target, const int16_t* source, int64_t frames, int channels,
                           const int* map) {
  if (channels <= 0 || channels > kMaxReorderedChannels) return;
  // Each map entry must lie below the channel count, as it indexes within one frame.
  for (int64_t f = 0; f < frames; ++f, target += channels, source += channels)
    for (int c = 0; c < channels; ++c) target[c] = source[map[c]];
}
