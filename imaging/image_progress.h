#pragma once
// Progress of a long image operation (decoding a picture, copying or creating a tiled image
// file): the first operation takes the fraction done, the second asks whether the user has
// cancelled.
namespace halvarn {

class PLIProgressNotification {
public:
    virtual ~PLIProgressNotification() = default;
    virtual void OnProgress(double part) = 0;
    virtual bool IsCancelled() = 0;
};

}  // namespace halvarn
