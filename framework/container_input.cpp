// The interfaces a container reads through.
#include "framework/container_input.h"

// Collects what a reader offers into one struct; a failed query only leaves that pointer empty, so
// a reader alone is enough to succeed.
bool makeContainerInput(IAsyncReader* reader, ContainerInput* input) {
  *input = ContainerInput();
  if (!reader) return false;
  input->reader = reader;
  if (FAILED(input->stream.QueryFrom(reader, IID_ISourceByteStream))) input->stream.Release();
  if (FAILED(input->download.QueryFrom(reader, IID_IProgressiveDownload)))
    input->download.Release();
  LONGLONG length = 0, available = 0;
  if (input->stream) {
    // A success code other than S_OK also counts as no answer.
    if (input->stream->GetLength(&length) != S_OK) length = 0;
  } else if (FAILED(reader->Length(&length, &available))) {
    length = 0;
  }
  input->length = length < 0 ? 0 : length;
  return true;
}
