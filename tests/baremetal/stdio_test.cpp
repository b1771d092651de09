// The 32-bit platforms' stdio (platform/pc32/libc/stdio.c) over a fake
// platform: streams on handles, the read buffer and the positions it must
// keep true, writes that DOS takes in pieces, fmemopen, the open modes.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

// stdio.c's functions, renamed for the host (see CMakeLists.txt).
extern "C" {
struct koru_file;
typedef struct koru_file KFILE;
KFILE* bm_fopen(const char* name, const char* mode);
KFILE* bm_fmemopen(void* buf, size_t size, const char* mode);
int bm_fclose(KFILE* f);
size_t bm_fread(void* buf, size_t size, size_t count, KFILE* f);
size_t bm_fwrite(const void* buf, size_t size, size_t count, KFILE* f);
int bm_fseek(KFILE* f, long offset, int whence);
long bm_ftell(KFILE* f);
int bm_fgetc(KFILE* f);
int bm_feof(KFILE* f);
int bm_ferror(KFILE* f);
int bm_errno;
}

namespace {

// The fake platform: named files in memory, handles from 3 on.
struct OpenFile {
    std::string* data;
    size_t pos;
};
std::map<std::string, std::string> disk;
std::map<int, OpenFile> handles;
int next_handle = 3;
int reads = 0;                 // kernel_read calls
size_t write_piece = 1 << 20;  // the most one kernel_write takes
bool disk_full = false;

void reset() {
    disk.clear();
    handles.clear();
    next_handle = 3;
    reads = 0;
    write_piece = 1 << 20;
    disk_full = false;
}

std::string content(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)('a' + i * 7 % 26);
    return s;
}

}  // namespace

extern "C" {

const int kOpenRead = 0, kOpenCreate = 1, kOpenUpdate = 2;   // libc.h's KORU_OPEN_*

int kernel_open(const char* name, int how) {
    auto it = disk.find(name);
    if (how == kOpenCreate)
        it = disk.insert_or_assign(name, std::string()).first;
    else if (it == disk.end()) {
        bm_errno = 2;   // ENOENT
        return -1;
    }
    handles[next_handle] = OpenFile{&it->second, 0};
    return next_handle++;
}
long kernel_read(int h, void* buf, size_t n) {
    reads++;
    OpenFile& f = handles.at(h);
    const size_t left = f.pos < f.data->size() ? f.data->size() - f.pos : 0;
    n = std::min(n, left);
    std::memcpy(buf, f.data->data() + f.pos, n);
    f.pos += n;
    return (long)n;
}
long kernel_write(int h, const void* buf, size_t n) {
    if (disk_full)
        return 0;
    OpenFile& f = handles.at(h);
    n = std::min(n, write_piece);
    if (f.data->size() < f.pos + n)
        f.data->resize(f.pos + n);
    std::memcpy(&(*f.data)[f.pos], buf, n);
    f.pos += n;
    return (long)n;
}
long kernel_seek(int h, long offset, int whence) {
    OpenFile& f = handles.at(h);
    const long base = whence == 0 ? 0 : whence == 1 ? (long)f.pos : (long)f.data->size();
    if (base + offset < 0)
        return -1;
    f.pos = (size_t)(base + offset);
    return (long)f.pos;
}
int kernel_close(int h) { return handles.erase(h) ? 0 : -1; }
int kernel_isatty(int) { return 0; }

}  // extern "C"

// Bytes read one at a time come through the buffer: one platform read per
// 512 bytes (and one that finds the end), the bytes in order.
TEST(KernelStdio, ByteReadsComeThroughTheBuffer) {
    reset();
    disk["f"] = content(1300);
    KFILE* f = bm_fopen("f", "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    for (int c; (c = bm_fgetc(f)) != -1;) got += (char)c;
    EXPECT_EQ(got, disk["f"]);
    EXPECT_EQ(reads, 4);
    EXPECT_TRUE(bm_feof(f));
    EXPECT_FALSE(bm_ferror(f));
    bm_fclose(f);
}

// ftell and fseek count what the buffer holds unread; a seek clears EOF.
TEST(KernelStdio, PositionsAreTheStreamsNotTheHandles) {
    reset();
    const std::string data = content(2000);
    disk["f"] = data;
    KFILE* f = bm_fopen("f", "rb");
    char b[16];
    ASSERT_EQ(bm_fread(b, 1, 10, f), 10u);
    EXPECT_EQ(bm_ftell(f), 10);
    ASSERT_EQ(bm_fseek(f, 5, 1), 0);   // SEEK_CUR
    EXPECT_EQ(bm_ftell(f), 15);
    EXPECT_EQ(bm_fgetc(f), (unsigned char)data[15]);
    ASSERT_EQ(bm_fseek(f, -1, 2), 0);  // SEEK_END
    EXPECT_EQ(bm_fgetc(f), (unsigned char)data.back());
    EXPECT_EQ(bm_fgetc(f), -1);
    EXPECT_TRUE(bm_feof(f));
    ASSERT_EQ(bm_fseek(f, 700, 0), 0);   // SEEK_SET
    EXPECT_FALSE(bm_feof(f));
    EXPECT_EQ(bm_fgetc(f), (unsigned char)data[700]);
    bm_fclose(f);
}

// A read of a buffer's size or more goes straight into the caller's
// memory, in one platform read; a short count at the end sets EOF.
TEST(KernelStdio, LargeReadsGoStraightIn) {
    reset();
    disk["f"] = content(5000);
    KFILE* f = bm_fopen("f", "rb");
    std::string buf(4096, 0);
    ASSERT_EQ(bm_fread(&buf[0], 1, 4096, f), 4096u);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(buf, disk["f"].substr(0, 4096));
    ASSERT_EQ(bm_fread(&buf[0], 100, 20, f), 9u);   // 904 bytes left: 9 whole items
    EXPECT_TRUE(bm_feof(f));
    bm_fclose(f);
}

// A write after reads lands where the stream is, not where the buffer's
// read left the handle; writes the platform takes in pieces are completed,
// and one it does not take at all is an error (a full disk).
TEST(KernelStdio, WritesLandAtTheStreamsPositionAndComplete) {
    reset();
    disk["f"] = "0123456789";
    KFILE* f = bm_fopen("f", "r+b");
    ASSERT_NE(f, nullptr);
    char b[3];
    ASSERT_EQ(bm_fread(b, 1, 3, f), 3u);
    write_piece = 1;
    EXPECT_EQ(bm_fwrite("XYZ", 1, 3, f), 3u);
    EXPECT_EQ(disk["f"], "012XYZ6789");
    EXPECT_EQ(bm_ftell(f), 6);
    disk_full = true;
    EXPECT_EQ(bm_fwrite("Q", 1, 1, f), 0u);
    EXPECT_TRUE(bm_ferror(f));
    bm_fclose(f);
}

// The open modes: "w" creates or empties, "r" needs the file (errno from
// the platform), others are refused.
TEST(KernelStdio, OpenModes) {
    reset();
    disk["old"] = "content";
    KFILE* w = bm_fopen("old", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(disk["old"], "");
    bm_fclose(w);
    bm_errno = 0;
    EXPECT_EQ(bm_fopen("missing", "rb"), nullptr);
    EXPECT_EQ(bm_errno, 2);
    EXPECT_EQ(bm_fopen("old", "ab"), nullptr);
}

// fmemopen: a read-only stream over memory, with positions and EOF.
TEST(KernelStdio, MemoryStreams) {
    reset();
    char data[] = "hello, memory";
    KFILE* f = bm_fmemopen(data, sizeof data - 1, "rb");
    ASSERT_NE(f, nullptr);
    char b[8] = {};
    ASSERT_EQ(bm_fread(b, 1, 5, f), 5u);
    EXPECT_STREQ(b, "hello");
    EXPECT_EQ(bm_ftell(f), 5);
    ASSERT_EQ(bm_fseek(f, -6, 2), 0);
    EXPECT_EQ(bm_fgetc(f), 'm');
    EXPECT_NE(bm_fseek(f, 100, 0), 0);
    EXPECT_EQ(bm_fwrite("x", 1, 1, f), 0u);
    EXPECT_TRUE(bm_ferror(f));
    ASSERT_EQ(bm_fseek(f, 0, 2), 0);
    EXPECT_EQ(bm_fgetc(f), -1);
    EXPECT_TRUE(bm_feof(f));
    EXPECT_EQ(bm_fmemopen(data, sizeof data, "wb"), nullptr);
    bm_fclose(f);
}
