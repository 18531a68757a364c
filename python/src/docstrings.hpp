// The docstrings of the module's functions, apart from the code. Each
// starts with the function's signature and the line "--": Python takes it
// as the signature (inspect.signature, help()).
#pragma once

namespace zentor_python {

extern const char* const kFrameStepDoc;
extern const char* const kGreyFramesDoc;
extern const char* const kMapVoltageToAdDoc;
extern const char* const kMapToGrey8Doc;
extern const char* const kSignalConvertDoc;
extern const char* const kProcessorLevelDoc;

}  // namespace zentor_python
