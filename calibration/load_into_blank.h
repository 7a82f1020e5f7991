#pragma once
// Reading a stored calibration without harm on failure: the stored form is read into a blank
// object of the same class, and only a complete read is copied over the caller's object.
#include <memory>

#include "calibration/calibration.h"
#include "platform/archive_stream.h"

namespace halvarn {

// `fields` reads the whole stored form behind the type code (the class's own reader).
template <class T>
void LoadIntoBlank(T& self, CArchiveStream& ar, void (T::*fields)(CArchiveStream&)) {
    std::unique_ptr<CCalibration> scratch(CCalibration::Clone(&self));
    T* blank = dynamic_cast<T*>(scratch.get());
    if (!blank) throw CArchiveException(CArchiveException::kBadFormat, "calibration: no object to read into");
    (blank->*fields)(ar);
    self.CopyFrom(*blank);
}

}  // namespace halvarn
