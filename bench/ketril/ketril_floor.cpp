// ketril_floor - the least a listing can cost: writes bytes recorded from
// ketril's own output, as a process of its own, so that its time beside
// ketril's shows what is left above the writes.
//
//   ketril_floor each WRITES     one write() per recorded write
//   ketril_floor once BYTES      one write() of the whole listing
//
// WRITES holds the writes: each a 32-bit length (host order) and its bytes
// (one per flush the listing owes); BYTES the listing itself.  The file is
// mapped, not read, so the floor pays for no copy ketril does not make.
// Standard output gets the bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (size == 0)
        return 0;
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return 1;
    close(fd);
    const char *data = static_cast<const char *>(map);
    if (!each)
        return write_all(data, size) ? 0 : 1;
    std::size_t in = 0;
    while (in + 4 <= size) {
        std::uint32_t n;
        std::memcpy(&n, data + in, 4);
        in += 4;
        if (n > size - in || !write_all(data + in, n))
            return 1;
        in += n;
    }
    return 0;
}
