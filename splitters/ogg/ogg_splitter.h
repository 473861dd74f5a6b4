// The Ogg Vorbis splitter filter and its output pin. The filter resets the
// streams before every seek and, after every new segment, sends the three
// Vorbis headers to each pin connected with MEDIASUBTYPE_Vorbis2 (whose
// header packets read from the file are then not delivered).
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class COggSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  COggSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                        CBaseSplitter* splitter, CCritSec* filterLock, int streamId);
  ~COggSplitterOutputPin() override;

  // S_FALSE, nothing written.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;
  // From the connection's VORBISFORMAT2 or VORBISFORMAT block (24 bytes or
  // more); E_FAIL for any other connection.
  STDMETHODIMP GetChannels(WORD* channels) override;
  STDMETHODIMP GetSampleRate(DWORD* rate) override;
  // VORBISFORMAT: the low 16 bits of nAvgBitsPerSec / nSamplesPerSec, and
  // E_FAIL for a rate of 0.
  STDMETHODIMP GetBitsPerSample(WORD* bits) override;

 private:
  struct VorbisInfo {
    WORD channels = 0;
    DWORD sampleRate = 0;
    WORD bitsPerSample = 0;
  };
  HRESULT connectionInfo(VorbisInfo* info);
};

class COggSplitterFilter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit COggSplitterFilter(LPUNKNOWN outer);
  ~COggSplitterFilter() override;

  CMediaContainer* createContainer() override;
  HRESULT createOutputPins() override;
  // Tells each stream whether to deliver its header packets, then seeks
  // (which resets the streams).
  HRESULT seekContainer(REFERENCE_TIME t) override;
  void newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  // Whether the pin is connected with MEDIASUBTYPE_Vorbis2; its connection
  // type in *type when it is.
  bool vorbis2Connection(CBaseSplitterOutputPin* pin, CMediaType* type);
};
