#include "native/NativeDesktop.h"

// Defined here so that the interface's virtual table lives in one object file.
NativeDesktop::~NativeDesktop() = default;
