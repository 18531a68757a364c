// Binding the plug-in's thirteen hooks by name, for hosts that load it with
// dlopen: one table of typed function pointers, filled with dlsym.
#ifndef IRMODEL_HOOKS_H
#define IRMODEL_HOOKS_H

#include <dlfcn.h>

#include <type_traits>

#include "IrModel.h"

struct IrModelHooks {
  IrModelInitFn* init = nullptr;
  IrModelTerminateFn* terminate_01 = nullptr;
  IrModelInputValuesFn* inputValues = nullptr;
  IrModelRunFn* run = nullptr;
  IrModelOutputPictureFn* outputPicture = nullptr;
  IrModelInputBus1553Fn* inputBus1553 = nullptr;
  IrModelInputBusCANFn* inputBusCAN = nullptr;
  IrModelInputComFn* inputCom = nullptr;
  IrModelInputPictureFn* inputPicture = nullptr;
  IrModelOutputValuesFn* outputValues = nullptr;
  IrModelOutputBus1553Fn* outputBus1553 = nullptr;
  IrModelOutputBusCANFn* outputBusCAN = nullptr;
  IrModelOutputBusComFn* outputBusCom = nullptr;
};

// Fills `hooks` from `library` (a dlopen handle), each hook bound by its own
// name into the member of that name; a hook the library lacks stays null.
// Calls `missing(name)` for each of those and returns how many there were.
template <class OnMissing>
int irmodel_bind_hooks(void* library, IrModelHooks& hooks, OnMissing missing) {
  int absent = 0;
  auto bind = [&](const char* name, auto*& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    if (slot == nullptr) {
      ++absent;
      missing(name);
    }
  };
#define IRMODEL_BIND(name) bind(#name, hooks.name)
  IRMODEL_BIND(init);
  IRMODEL_BIND(inputValues);
  IRMODEL_BIND(inputBus1553);
  IRMODEL_BIND(inputBusCAN);
  IRMODEL_BIND(inputCom);
  IRMODEL_BIND(inputPicture);
  IRMODEL_BIND(run);
  IRMODEL_BIND(outputValues);
  IRMODEL_BIND(outputBus1553);
  IRMODEL_BIND(outputBusCAN);
  IRMODEL_BIND(outputBusCom);
  IRMODEL_BIND(outputPicture);
  IRMODEL_BIND(terminate_01);
#undef IRMODEL_BIND
  return absent;
}

#endif  // IRMODEL_HOOKS_H
