// What a container reads through, taken once from the splitter's input pin:
// the upstream reader and the host's interfaces on the same object.
#pragma once

#include "platform/com_ptr.h"
#include "platform/dshow/host_interfaces.h"
#include "platform/dshow/strmif.h"

struct ContainerInput {
  CComPtr<IAsyncReader> reader;
  // NULL when the source offers no byte stream.
  CComPtr<ISourceByteStream> stream;
  // NULL unless the file is still downloading.
  CComPtr<IProgressiveDownload> download;
  // The byte stream's length, or the reader's total without a byte stream;
  // 0 when neither answers.
  LONGLONG length = 0;

  bool downloading() const { return download.get() != nullptr; }
};

// Fills `input` from a reader: takes a reference on it, queries its object
// for the byte stream and the download interface, and asks for the length.
// False (and `input` empty) without a reader.
bool makeContainerInput(IAsyncReader* reader, ContainerInput* input);
