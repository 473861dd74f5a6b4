// The class table of the suites that link the encoder directly.
#include "encoders/mp3/lame_stream_encoder.h"
#include "module/class_ids.h"
#include "platform/baseclasses/combase.h"

CFactoryTemplate ClassFactoryTable[] = {
    {L"LameEncoder", &CLSID_LameEncoder, LameStreamEncoder::CreateInstance, nullptr, nullptr},
};
const int ClassFactoryTableCount = 1;
