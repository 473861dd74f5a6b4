// The host's filter graph: IFilterGraph over the filters added to it, an
// IMediaEventSink that records every event, and a reference clock. It runs
// Pause, Run and Stop on its filters downstream first, as the DirectShow
// graph does, and waits for EC_COMPLETE from every renderer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/baseclasses/streams.h"

namespace host {

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// The system clock in 100 ns units.
class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  CSystemClock();
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT,
                          DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                              DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

class CGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  static CGraph* Create();
  ~CGraph() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                             const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1,
                      LONG_PTR EventParam2) override;

  // Connects the output pin to the input pin: both directions broken
  // on failure.
  HRESULT connect(IPin* output, IPin* input, const AM_MEDIA_TYPE* pmt = nullptr);
  // The first unconnected pin of `filter` in `direction`, with a
  // reference added; NULL when there is none.
  static IPin* findPin(IBaseFilter* filter, PIN_DIRECTION direction);

  HRESULT pause();
  HRESULT run();
  HRESULT stop();
  FILTER_STATE state() const { return m_state; }

  // Waits until every renderer has sent EC_COMPLETE, or an error or user
  // abort event comes, or `timeoutMs` passes. Answers EC_COMPLETE, the
  // abort event's code, or 0 on a timeout.
  LONG waitForCompletion(DWORD timeoutMs);

  std::vector<GraphEvent> events() const;
  int countEvents(LONG code) const;
  IReferenceClock* clock() const { return m_clock; }

 private:
  CGraph();
  // The filters, each after every filter downstream of it.
  std::vector<IBaseFilter*> downstreamFirst();
  int rendererCount();

  std::vector<IBaseFilter*> m_filters;
  std::vector<std::wstring> m_names;
  IReferenceClock* m_clock;
  FILTER_STATE m_state = State_Stopped;

  mutable std::mutex m_eventMutex;
  std::condition_variable m_eventArrived;
  std::vector<GraphEvent> m_events;
  int m_completes = 0;
};

}  // namespace host
