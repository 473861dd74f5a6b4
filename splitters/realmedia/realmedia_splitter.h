// The RealMedia splitter filter and its output pin, which reworks two kinds
// of payload on their way downstream: AC-3 with the bytes of every 16-bit
// word swapped back, and AAC split into one sample per access unit.
#pragma once

#include "framework/base_splitter.h"
#include "framework/splitter_output_pin.h"

class CRealMediaSplitterOutputPin : public CBaseSplitterOutputPin {
 public:
  // How the pin treats the payloads, by the subtype of its first type.
  enum class Rework { kNone, kSwapAc3Words, kSplitAccessUnits };

  CRealMediaSplitterOutputPin(const std::vector<boost::shared_ptr<CMediaType>>& mediaTypes,
                              const wchar_t* pinName, CBaseSplitter* splitter, CCritSec* filterLock,
                              int streamId, int bitrate);
  ~CRealMediaSplitterOutputPin() override;

  // The file's average bit rate given at construction.
  STDMETHODIMP GetBitrate(LONG* bitrate) override;
  // On the delivery thread: reworks the payload, then delivers through the
  // base (each access unit of an AAC packet in turn, stopping at the first
  // result other than S_OK). A cancelled generation or an empty payload
  // delivers nothing and answers S_OK; a packet that gives no sample still
  // reports its time to the pacing record.
  HRESULT deliverPacket(const boost::intrusive_ptr<CMediaPacket>& packet,
                        const boost::intrusive_ptr<CTaskCanceler>& canceler) override;

  Rework rework() const { return m_rework; }
  // The time one AAC access unit lasts, 0 when the type gives no rate.
  REFERENCE_TIME accessUnitDuration() const { return m_unitDuration; }

 private:
  HRESULT deliverAccessUnits(const boost::intrusive_ptr<CMediaPacket>& packet,
                             const boost::intrusive_ptr<CTaskCanceler>& canceler);
  // A packet that delivers nothing: its time is reported all the same.
  HRESULT passOver(const CMediaPacket& packet);

  int m_bitrate;
  Rework m_rework = Rework::kNone;
  REFERENCE_TIME m_unitDuration = 0;
};

class CRealMediaSplitter : public CBaseSplitter {
 public:
  // The class-table create function.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CRealMediaSplitter(LPUNKNOWN outer);
  ~CRealMediaSplitter() override;

  // NULL without a reader or a byte stream.
  CMediaContainer* createContainer() override;
  // One pin per track, with the file's bit rate.
  HRESULT createOutputPins() override;
};
