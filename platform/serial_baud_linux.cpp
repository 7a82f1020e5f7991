// termios2 lives in the kernel's own header, which clashes with the C library's <termios.h>;
// this file includes only the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace halvarn {

bool SetCustomBaudRate(int fd, uint32_t baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace halvarn
