// ketril_floor - the least a listing can cost: writes bytes recorded from
// ketril's own output, as a process of its own, so that its time beside
// ketril's shows what is left above the writes.
//
//   ketril_floor each|once FILE
//
// FILE holds the writes: each a 32-bit length (host order) and its bytes.
// "each" makes one write() per recorded write (one per flush the listing
// owes), "once" one write() of everything.  Standard output gets the bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool write_all(const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "each") != 0 && std::strcmp(argv[1], "once") != 0))
        return 2;
    const bool each = argv[1][0] == 'e';
    int fd = open(argv[2], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    std::size_t size = static_cast<std::size_t>(st.st_size);
    char *data = static_cast<char *>(std::malloc(size ? size : 1));
    std::size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, data + got, size - got);
        if (r <= 0)
            return 1;
        got += static_cast<std::size_t>(r);
    }
    close(fd);

    // The writes one by one, or moved together (lengths squeezed out).
    std::size_t in = 0, out = 0;
    while (in + 4 <= size) {
        std::uint32_t n;
        std::memcpy(&n, data + in, 4);
        in += 4;
        if (n > size - in)
            return 1;
        if (each) {
            if (!write_all(data + in, n))
                return 1;
        } else {
            std::memmove(data + out, data + in, n);
        }
        in += n;
        out += n;
    }
    if (!each && !write_all(data, out))
        return 1;
    std::free(data);
    return 0;
}
