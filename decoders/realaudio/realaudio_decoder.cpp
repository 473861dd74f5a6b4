// The RealAudio decoder filter over the RealAudio codec libraries.
#include "decoders/realaudio/realaudio_decoder.h"

#include <cstring>
#include <new>

#include "framework/class_ids.h"
#include "framework/media_packet.h"
#include "framework/media_types.h"
#include "framework/one_second_buffers.h"
#include "framework/pcm_media_type.h"
#include "framework/wave_format.h"
#include "platform/atl_regkey.h"
#include "platform/library_loader.h"
#include "platform/shell_path.h"

namespace {

// Decodes RealAudio by driving a codec DLL chosen from the input subtype. CheckInputType does the
// setup: it loads the DLL, opens and initializes a codec and settles how the packets are arranged.
// StartStreaming then sizes the collecting buffer from the header found there. Receive either
// passes an access unit straight to decodeFrame or gathers a full block, puts its pieces back in
// order and decodes it frame by frame. The codec context belongs to the loaded library, so it must
// be closed before the library is released.
const ULONG kWaveFormatSize = 18;
const LONG kOutputBufferCount = 8;
// A block larger than this is refused at connection.
const size_t kMaxBlockSize = 4u << 20;
// Counted in characters, terminator included; a longer registry value makes the query fail and the
// folder count as missing.
const ULONG kMaxFolderChars = 2048;
const int64_t kUnitsPerSecond = 10000000;

const wchar_t kRealNetworksKey[] = L"Software\\RealNetworks\\Preferences\\DT_Codecs";
const wchar_t kHelixKey[] = L"Helix\\HelixSDK\\10.0\\Preferences\\DT_Codecs";

const GUID* const kAcceptedSubtypes[] = {
    &MEDIASUBTYPE_14_4, &MEDIASUBTYPE_28_8, &MEDIASUBTYPE_ATRC,
    &MEDIASUBTYPE_COOK, &MEDIASUBTYPE_DNET, &MEDIASUBTYPE_SIPR,
    &MEDIASUBTYPE_RAAC, &MEDIASUBTYPE_RACP, &MEDIASUBTYPE_RAW_AAC1,
};

bool isAccepted(const GUID& subtype) {
  for (const GUID* accepted : kAcceptedSubtypes)
    if (IsEqualGUID(subtype, *accepted)) return true;
  return false;
}

// These subtypes arrive as whole access units, so they need neither a collecting buffer nor a
// block size.
bool isAacSubtype(const GUID& subtype) {
  return IsEqualGUID(subtype, MEDIASUBTYPE_RAW_AAC1) || IsEqualGUID(subtype, MEDIASUBTYPE_RAAC) ||
         IsEqualGUID(subtype, MEDIASUBTYPE_RACP);
}

bool acceptedInput(const CMediaType* type) {
  return type && IsEqualGUID(*type->Type(), MEDIATYPE_Audio) && isAccepted(*type->Subtype());
}

// The code of a subtype: the four bytes of Data1, RACP and raw AAC as RAAC.
std::wstring codeOf(const GUID& subtype) {
  if (IsEqualGUID(subtype, MEDIASUBTYPE_RACP) || IsEqualGUID(subtype, MEDIASUBTYPE_RAW_AAC1))
    return L"RAAC";
  std::wstring code;
  // The lowest byte comes first, so a Data1 of 0x4B4F4F43 yields "COOK".
  for (int i = 0; i < 4; ++i)
    code.push_back(static_cast<wchar_t>((subtype.Data1 >> (8 * i)) & 0xFF));
  return code;
}

// The default value of an HKEY_CLASSES_ROOT key, or "" without one.
std::wstring readFolder(const wchar_t* key) {
  ATL::CRegKey regKey;
  if (regKey.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS) return std::wstring();
  WCHAR value[kMaxFolderChars];
  ULONG chars = kMaxFolderChars;
  if (regKey.QueryStringValue(nullptr, value, &chars) != ERROR_SUCCESS) return std::wstring();
  return std::wstring(value);
}

// An empty folder stays empty rather than turning into a bare backslash, which would mean the root
// of the drive.
std::wstring withSeparator(const std::wstring& folder) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder;
  return folder + L'\\';
}

// The output format for an input WAVEFORMATEX: 16 bits when it names none.
PcmFormat outputFormat(const WAVEFORMATEX& input) {
  PcmFormat format;
  format.sampleRate = input.nSamplesPerSec;
  format.channels = input.nChannels;
  format.bitsPerSample = input.wBitsPerSample ? input.wBitsPerSample : 16;
  format.channelMask = channelMaskForCount(input.nChannels);
  return format;
}

// GetProcAddress gives null for a missing export, and that null is stored. usable() and the
// callers of the optional entries test for it.
template <typename F>
void resolve(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

// Owns the loaded module and the entry points found in it. The pointers are valid only while the
// module stays loaded, so both share one lifetime.
struct CRealAudioDecoder::CodecLibrary {
  explicit CodecLibrary(HMODULE loaded) : module(loaded) {
    resolve(module, "RACloseCodec", &closeCodec);
    resolve(module, "RADecode", &decode);
    resolve(module, "RAFreeDecoder", &freeDecoder);
    resolve(module, "RAGetFlavorProperty", &flavorProperty);
    resolve(module, "RAInitDecoder", &initDecoder);
    resolve(module, "RAOpenCodec", &openCodec);
    resolve(module, "RAOpenCodec2", &openCodec2);
    resolve(module, "RASetFlavor", &setFlavor);
    resolve(module, "RASetDLLAccessPath", &setAccessPath);
  }
  ~CodecLibrary() { FreeLibrary(module); }
  // A copy would free the same module a second time.
  CodecLibrary(const CodecLibrary&) = delete;
  CodecLibrary& operator=(const CodecLibrary&) = delete;

  // The listed entries are called without a test later on, so all must be there, with either form
  // of open. setFlavor and setAccessPath may be missing and are tested where they are used.
  bool usable() const {
    return closeCodec && decode && freeDecoder && flavorProperty && initDecoder &&
           (openCodec || openCodec2);
  }

  HMODULE module;
  PFN_RACloseCodec closeCodec = nullptr;
  PFN_RADecode decode = nullptr;
  PFN_RAFreeDecoder freeDecoder = nullptr;
  PFN_RAGetFlavorProperty flavorProperty = nullptr;
  PFN_RAInitDecoder initDecoder = nullptr;
  PFN_RAOpenCodec openCodec = nullptr;
  PFN_RAOpenCodec2 openCodec2 = nullptr;
  PFN_RASetFlavor setFlavor = nullptr;
  PFN_RASetDLLAccessPath setAccessPath = nullptr;
};

// Lists the paths in the order to try them: both folders and then the bare name with the plain
// suffix, followed by the same with "3260.dll". For "COOK", a Helix folder of C:\H and no
// RealNetworks folder, that is C:\H\COOK.dll, COOK.dll, C:\H\COOK3260.dll, COOK3260.dll.
std::vector<std::wstring> realAudioLibraryCandidates(const std::wstring& code,
                                                     const std::wstring& helixFolder,
                                                     const std::wstring& realFolder) {
  std::vector<std::wstring> candidates;
  for (const wchar_t* suffix : {L".dll", L"3260.dll"}) {
    for (const std::wstring* folder : {&helixFolder, &realFolder})
      if (!folder->empty()) candidates.push_back(withSeparator(*folder) + code + suffix);
    // A bare name leaves the search to the usual DLL search order of Windows.
    candidates.push_back(code + suffix);
  }
  return candidates;
}

CUnknown* CALLBACK CRealAudioDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (phr) *phr = S_OK;
  CRealAudioDecoder* decoder = new (std::nothrow) CRealAudioDecoder(outer);
  if (!decoder && phr) *phr = E_OUTOFMEMORY;
  return decoder;
}

CRealAudioDecoder::CRealAudioDecoder(LPUNKNOWN outer)
    : CTransformFilter(L"RealAudioDecoder", outer, CLSID_RealAudioDecoder),
      m_runningTime(kNoTime) {}

CRealAudioDecoder::~CRealAudioDecoder() {
  // Closing calls into the DLL, so it has to come before the library is let go.
  closeCodec();
  m_codecLibrary.reset();
}

void CRealAudioDecoder::closeCodec() {
  // Does nothing without an open context, so it can be called repeatedly and after a failed setup.
  if (m_codecContext && m_codecLibrary) {
    m_codecLibrary->freeDecoder(m_codecContext);
    m_codecLibrary->closeCodec(m_codecContext);
  }
  m_codecContext = nullptr;
}

HRESULT CRealAudioDecoder::CheckInputType(const CMediaType* mtIn) {
  if (!acceptedInput(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Once connected, the codec may be in use by the streaming thread, so a repeated check must not
  // replace it.
  if (m_pInput && m_pInput->IsConnected()) return S_OK;
  // An earlier check on the unconnected pin may have left a codec behind. Its context is closed
  // while its own library is still loaded.
  closeCodec();
  m_codecLibrary.reset();
  const GUID& subtype = *mtIn->Subtype();
  if (!loadLibrary(codeOf(subtype))) return VFW_E_TYPE_NOT_ACCEPTED;
  // A setup that fails after opening leaves a live context, which is closed here; the library
  // stays until the next check or destruction.
  if (!setUpCodec(*mtIn, IsEqualGUID(subtype, MEDIASUBTYPE_RAW_AAC1))) {
    closeCodec();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The test for a sub-packet size above 0 guards deinterleave, which divides by it. COOK or ATRC
  // without one is treated as kNone, its frames decoded in the order they arrive.
  if (isAacSubtype(subtype))
    m_arrangement = Arrangement::kAccessUnit;
  else if ((IsEqualGUID(subtype, MEDIASUBTYPE_COOK) || IsEqualGUID(subtype, MEDIASUBTYPE_ATRC)) &&
           m_header.subPacketSize > 0)
    m_arrangement = Arrangement::kInterleaved;
  else if (IsEqualGUID(subtype, MEDIASUBTYPE_SIPR))
    m_arrangement = Arrangement::kSiproNibbles;
  else
    m_arrangement = Arrangement::kNone;
  return S_OK;
}

bool CRealAudioDecoder::loadLibrary(const std::wstring& code) {
  const std::vector<std::wstring> candidates =
      realAudioLibraryCandidates(code, readFolder(kHelixKey), readFolder(kRealNetworksKey));
  HMODULE module = nullptr;
  // The first module that loads settles the choice. If it then lacks a required entry, the load
  // fails without trying later candidates.
  for (const std::wstring& candidate : candidates)
    if ((module = LoadLibraryW(candidate.c_str())) != nullptr) break;
  if (!module) return false;
  // From here the shared pointer owns the module, so the early returns below unload it. Only a
  // failed allocation leaves it to be freed by hand.
  std::shared_ptr<CodecLibrary> library(new (std::nothrow) CodecLibrary(module));
  if (!library) {
    FreeLibrary(module);
    return false;
  }
  if (!library->usable()) return false;

  // Room beyond MAX_PATH: some systems' PathAddBackslashA writes one more
  // byte than the path holds.
  char folder[MAX_PATH + 2] = {};
  // The folder is taken from the module really loaded, since a bare name does not tell where it
  // was found. A length of MAX_PATH means the path was cut off.
  const DWORD length = GetModuleFileNameA(module, folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  folder[length] = '\0';
  PathRemoveFileSpecA(folder);
  if (!PathAddBackslashA(folder)) return false;
  m_codecFolder = folder;
  // The codec learns its folder before any context is opened. The entry is optional, and
  // openCodec2 is given the same folder again.
  if (library->setAccessPath) library->setAccessPath(("DT_Codecs=" + m_codecFolder).c_str());
  m_codecLibrary = library;
  return true;
}

bool CRealAudioDecoder::setUpCodec(const CMediaType& mediaType, bool rawAac) {
  WAVEFORMATEX format;
  if (!readWaveFormat(mediaType, &format)) return false;
  const BYTE* block = mediaType.Format();
  const ULONG blockLength = mediaType.FormatLength();
  // A cbSize of 18, the size of the WAVEFORMATEX itself, is taken to mean no extra bytes. The
  // header search then starts at 18 rather than at 36.
  const ULONG extra = format.cbSize == kWaveFormatSize ? 0 : format.cbSize;
  if (extra > blockLength - kWaveFormatSize) return false;

  const CodecLibrary& library = *m_codecLibrary;
  // The second form is preferred when both exist, because it also takes the codec folder.
  const LONG opened = library.openCodec2
                          ? library.openCodec2(&m_codecContext, m_codecFolder.c_str())
                          : library.openCodec(&m_codecContext);
  if (opened < 0) {
    // Whatever a failed open left in the pointer must not reach freeDecoder or closeCodec.
    m_codecContext = nullptr;
    return false;
  }

  RAInitParams params = {};
  params.sampleRate = format.nSamplesPerSec;
  params.bitsPerSample = format.wBitsPerSample ? format.wBitsPerSample : 16;
  params.channels = format.nChannels;
  params.reserved = kRAInitReserved;
  // Declared outside the branches because params points into it until initDecoder has run.
  std::vector<BYTE> codecData;
  if (rawAac) {
    // Raw AAC brings no RealAudio header, so values from an earlier type must not linger; the
    // flavor passed on below comes from this fresh one.
    m_header = RealAudioHeader();
    // The "Real" type does not count its config in cbSize: without a cbSize
    // the bytes behind the WAVEFORMATEX are the config.
    const ULONG configLength = extra ? extra : blockLength - kWaveFormatSize;
    // One byte goes in front of the config, so 2 bytes of config make a codecDataLength of 3.
    codecData.push_back(2);
    codecData.insert(codecData.end(), block + kWaveFormatSize,
                     block + kWaveFormatSize + configLength);
    params.codecDataLength = static_cast<DWORD>(codecData.size());
    params.codecData = codecData.data();
  } else {
    // The RealAudio header has to lie behind the WAVEFORMATEX and its extra bytes, so at least one
    // byte must follow them.
    if (blockLength <= kWaveFormatSize + extra) return false;
    RealAudioHeader header;
    if (findRealAudioHeader(block, blockLength, kWaveFormatSize + extra, &header) !=
        RealAudioHeaderStatus::kFound)
      return false;
    // A block of no bytes, or one too large to hold, cannot be collected.
    const size_t bytes = static_cast<size_t>(header.subPacketHeight) * header.codedFrameSize;
    // Access units are never collected into a block, so the size limits apply only to the other
    // subtypes.
    const bool accessUnits = isAacSubtype(*mediaType.Subtype());
    if (!accessUnits &&
        (bytes == 0 || header.codedFrameSize > kMaxBlockSize || bytes > kMaxBlockSize))
      return false;
    // Stored only after the checks, so blockSize() is above 0 and at most 4 MiB for the
    // arrangements that collect blocks.
    m_header = header;
    params.subPacketSize = header.subPacketSize;
    params.codedFrameSize = header.codedFrameSize;
    params.codecDataLength = header.codecDataLength;
    // The pointer refers to the media type's own format block, without a copy made here.
    params.codecData = header.codecDataLength ? block + header.codecDataOffset : nullptr;
  }
  if (library.initDecoder(m_codecContext, &params) < 0) return false;
  // The flavor is chosen on an initialized decoder. A DLL without this entry is used as it is.
  if (library.setFlavor && library.setFlavor(m_codecContext, m_header.flavor) < 0) return false;
  return true;
}

HRESULT CRealAudioDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!acceptedInput(mtIn) || !mtOut || !IsEqualGUID(*mtOut->Type(), MEDIATYPE_Audio) ||
      !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_PCM))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CRealAudioDecoder::GetMediaType(int position, CMediaType* mediaType) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  WAVEFORMATEX input;
  // The offered PCM takes its rate, channels and width from the connected input, not from the
  // codec.
  if (!readWaveFormat(m_pInput->CurrentMediaType(), &input)) return E_UNEXPECTED;
  return getPcmMediaType(position, outputFormat(input), PcmTypeOffer::kExtensibleThenPlain,
                         mediaType);
}

HRESULT CRealAudioDecoder::DecideBufferSize(IMemAllocator* allocator,
                                            ALLOCATOR_PROPERTIES* properties) {
  return decideOneSecondBuffers(m_pInput, m_pOutput->CurrentMediaType(), kOutputBufferCount,
                                allocator, properties);
}

size_t CRealAudioDecoder::blockSize() const {
  // The cast widens the multiplication to size_t before it can overflow a narrower type.
  return static_cast<size_t>(m_header.subPacketHeight) * m_header.codedFrameSize;
}

HRESULT CRealAudioDecoder::StartStreaming() {
  // Non-AAC input gets two blocks: the first collects the input and the second receives the
  // deinterleaved copy. A height of 16 and frames of 600 bytes make a block of 9600 and a buffer
  // of 19200.
  const size_t bytes = m_arrangement == Arrangement::kAccessUnit ? 0 : 2 * blockSize();
  try {
    // The allocation is caught here and becomes an HRESULT, as an exception must not cross the COM
    // interface.
    m_interleaveBuffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_bufferedBytes = 0;
  m_runningTime = kNoTime;
  return S_OK;
}

HRESULT CRealAudioDecoder::StopStreaming() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<BYTE>().swap(m_interleaveBuffer);
  m_bufferedBytes = 0;
  return S_OK;
}

HRESULT CRealAudioDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&m_csReceive);
  // A partial block from before the seek must not be completed with bytes from after it.
  // Forgetting the time makes the next timed sample set the clock.
  m_bufferedBytes = 0;
  m_runningTime = kNoTime;
  return CTransformFilter::NewSegment(start, stop, rate);
}

// Puts the sub-packets of a block back in playing order. Input row x fills column x / 2 of the
// first half for even x and of the second half for odd x, stepping h slots for each further
// sub-packet. With h 4, cfs 4 and sps 2, rows 0 to 3 go to slots 0 and 4, 2 and 6, 1 and 5, 3 and
// 7. The two buffers must not overlap, and sps must not be 0.
void CRealAudioDecoder::deinterleave(const BYTE* in, BYTE* out, size_t h, size_t cfs, size_t sps) {
  const size_t perFrame = cfs / sps;
  // Rounded up because an odd height has one more even row than odd rows: for h 5, rows 0, 2, 4
  // take slots 0 to 2 and rows 1, 3 take slots 3 and 4.
  const size_t half = (h + 1) / 2;
  for (size_t x = 0; x < h; ++x) {
    for (size_t j = 0; j < perFrame; ++j) {
      const size_t slot = half * (x % 2) + x / 2 + j * h;
      std::memcpy(out + slot * sps, in, sps);
      in += sps;
    }
  }
}

// Works in place on a block seen as 96 equal groups of 4-bit values, exchanging the groups that
// the table pairs up. No group number occurs in two pairs, so the order of the pairs does not
// matter and a second run would undo the first.
void CRealAudioDecoder::swapSiproNibbles(BYTE* block, size_t h, size_t cfs) {
  static const BYTE kSwaps[38][2] = {
      {0, 63},  {1, 22},  {2, 44},  {3, 90},  {5, 81},  {7, 31},  {8, 86},  {9, 58},
      {10, 36}, {12, 68}, {13, 39}, {14, 73}, {15, 53}, {16, 69}, {17, 57}, {19, 88},
      {20, 34}, {21, 71}, {24, 46}, {25, 94}, {26, 54}, {28, 75}, {29, 50}, {32, 70},
      {33, 92}, {35, 74}, {38, 85}, {40, 56}, {42, 87}, {43, 65}, {45, 59}, {48, 79},
      {49, 93}, {51, 89}, {55, 95}, {61, 76}, {67, 83}, {77, 80}};
  // Even positions are the low half of a byte and odd ones the high half, so position 3 is the
  // high half of byte 1.
  auto nibble = [block](size_t m) -> int {
    return (m & 1) ? block[m / 2] >> 4 : block[m / 2] & 0x0F;
  };
  // Rewrites one half of the byte and keeps the other, which may belong to a group that is not
  // being moved.
  auto setNibble = [block](size_t m, int value) {
    BYTE& byte = block[m / 2];
    byte = (m & 1) ? static_cast<BYTE>((byte & 0x0F) | (value << 4))
                   : static_cast<BYTE>((byte & 0xF0) | value);
  };
  // The count of 4-bit values per group. A block of 6 frames of 16 bytes has 192 of them, so n is
  // 2, and the pair {1, 22} exchanges positions 2 and 3 with 44 and 45.
  const size_t n = 2 * h * cfs / 96;
  for (const auto& pair : kSwaps) {
    for (size_t k = 0; k < n; ++k) {
      const size_t i = pair[0] * n + k, o = pair[1] * n + k;
      // Both values are read before either is written, or one would be lost.
      const int a = nibble(i), b = nibble(o);
      setNibble(i, b);
      setNibble(o, a);
    }
  }
}

HRESULT CRealAudioDecoder::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_csReceive);
  // Samples that are not media data are passed downstream untouched, before the codec state is
  // looked at.
  if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (!m_codecContext || !m_codecLibrary) return E_UNEXPECTED;
  // Only the first timed sample since the last decoded block sets the clock; later samples of the
  // same block leave it alone.
  if (m_runningTime == kNoTime) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) m_runningTime = start;
  }

  if (m_arrangement == Arrangement::kAccessUnit) {
    hr = decodeFrame(data, static_cast<ULONG>(length));
    // The next access unit takes its time from its own sample instead of running on from this one.
    m_runningTime = kNoTime;
    return hr;
  }

  // Bytes beyond the block are dropped with it, so only what the block
  // still lacks is kept.
  const size_t size = blockSize();
  // The buffer exists only between StartStreaming and StopStreaming, so a sample outside that span
  // is refused before anything is copied.
  if (m_interleaveBuffer.size() < 2 * size) return E_UNEXPECTED;
  // With a block of 9600 and 9000 bytes collected, a sample of 1000 bytes contributes 600.
  const size_t take = std::min(static_cast<size_t>(length), size - m_bufferedBytes);
  std::memcpy(m_interleaveBuffer.data() + m_bufferedBytes, data, take);
  m_bufferedBytes += take;
  if (m_bufferedBytes < size) return S_OK;
  // Reset before decoding, so that a failed delivery still leaves the buffer ready for a new
  // block.
  m_bufferedBytes = 0;

  BYTE* frames = m_interleaveBuffer.data();
  if (m_arrangement == Arrangement::kInterleaved) {
    // Reads the first half of the buffer and writes the second, which then supplies the frames to
    // decode.
    deinterleave(frames, frames + size, m_header.subPacketHeight, m_header.codedFrameSize,
                 m_header.subPacketSize);
    frames += size;
  } else if (m_arrangement == Arrangement::kSiproNibbles) {
    swapSiproNibbles(frames, m_header.subPacketHeight, m_header.codedFrameSize);
  }
  const ULONG frameLength = m_header.codedFrameSize;
  hr = S_OK;
  // The block is exactly subPacketHeight frames long, so the last step ends at its edge. Any
  // result but S_OK, S_FALSE from downstream included, abandons the remaining frames.
  for (size_t offset = 0; offset < size && hr == S_OK; offset += frameLength)
    hr = decodeFrame(frames + offset, frameLength);
  // The clock ran on from frame to frame inside the block; the next block starts from its own
  // sample's time.
  m_runningTime = kNoTime;
  return hr;
}

HRESULT CRealAudioDecoder::decodeFrame(const BYTE* frame, ULONG length) {
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = out->GetPointer(&buffer);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  AM_MEDIA_TYPE* changed = nullptr;
  // Downstream can attach a new format to the buffer it hands out. The pin must adopt it before
  // the stop time below is worked out from the pin's type.
  if (out->GetMediaType(&changed) == S_OK && changed) {
    m_pOutput->SetMediaType(static_cast<CMediaType*>(changed));
    DeleteMediaType(changed);
  }
  // Carries the room in the buffer into the call and the number of decoded bytes out of it, which
  // is why it is compared with the size again afterwards.
  ULONG outLength = static_cast<ULONG>(out->GetSize());
  // A frame the codec refuses is passed over; its time is not known.
  if (m_codecLibrary->decode(m_codecContext, frame, length, buffer, &outLength, -1) < 0 ||
      outLength == 0 || outLength > static_cast<ULONG>(out->GetSize())) {
    out->Release();
    return S_OK;
  }
  // Stays kNoTime when the start is unknown, so the frames that follow in the block remain untimed
  // too.
  REFERENCE_TIME stop = kNoTime;
  if (m_runningTime != kNoTime) {
    WAVEFORMATEX format;
    const bool known =
        readWaveFormat(m_pOutput->CurrentMediaType(), &format) && format.nAvgBytesPerSec > 0;
    // At 176400 bytes per second, 17640 decoded bytes add 1000000 units of 100 ns, a tenth of a
    // second. Without a byte rate the buffer gets no duration.
    stop = known ? m_runningTime +
                       static_cast<int64_t>(outLength) * kUnitsPerSecond / format.nAvgBytesPerSec
                 : m_runningTime;
    out->SetTime(&m_runningTime, &stop);
  } else {
    out->SetTime(nullptr, nullptr);
  }
  out->SetMediaTime(nullptr, nullptr);
  out->SetDiscontinuity(FALSE);
  out->SetSyncPoint(TRUE);
  out->SetActualDataLength(static_cast<LONG>(outLength));
  // The next frame of the block starts where this one ends.
  m_runningTime = stop;
  // PCM wholly before the segment start is decoded but not delivered.
  hr = S_OK;
  // A buffer that only begins before 0 is delivered whole. One that is held back leaves S_OK, so
  // Receive goes on to the next frame.
  if (stop == kNoTime || stop > 0) hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}
