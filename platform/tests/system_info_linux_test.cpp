#include "platform/system_info_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_info_parse_linux.hpp"
#include "platform/tests/test_dir.hpp"
#include "platform/utf8.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::FloatEq;

// A clock a second later at each reading, so every refresh of a handle measures.
SystemInfo::Clock ticking_clock() {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return [now] { return *now += std::chrono::seconds(1); };
}

SystemInfo handle_on(const LinuxSystemSources& sources) {
    return SystemInfo(make_linux_system_reader(sources), ticking_clock());
}

// A private directory standing in for /proc, /etc and the mounted volumes.
class FakeTree {
  public:
    FakeTree() = default;
    FakeTree(const FakeTree&) = delete;
    FakeTree& operator=(const FakeTree&) = delete;

    [[nodiscard]] std::string path(const std::string& relative) const {
        return root_.string() + "/" + relative;
    }
    std::string write(const std::string& relative, const std::string& content) const {
        const fs::path p = path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        return p.string();
    }
    std::string mkdir(const std::string& relative) const {
        fs::create_directories(path(relative));
        return path(relative);
    }
    void link(const std::string& target, const std::string& relative) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        if (::symlink(target.c_str(), path(relative).c_str()) != 0) {
            throw std::runtime_error("symlink failed");
        }
    }

    // Sources that read only from this tree.
    [[nodiscard]] LinuxSystemSources sources() const {
        LinuxSystemSources s;
        s.proc_stat = path("proc/stat");
        s.meminfo = path("proc/meminfo");
        s.mounts = path("proc/self/mounts");
        s.labels_dir = path("dev/disk/by-label");
        s.os_release = path("etc/os-release");
        s.kernel_release = path("proc/sys/kernel/osrelease");
        s.host_name_override = "testhost";
        s.statvfs_root = path("mnt");
        return s;
    }

  private:
    TestDir tmp_;
    const fs::path& root_ = tmp_.path();
};

// ---- /proc/stat ------------------------------------------------------------------------------

TEST(ProcStat, ReadsEachProcessorLineAndSkipsTheSummaryAndMalformedLines) {
    const auto cpus = parse_proc_stat(
        "cpu  900 0 900 9000 100 0 0 0 0 0\n"
        "cpu0 100 20 30 400 50 6 7 8 1000 1000\n"  // guest fields are already in user/nice
        "cpu1 1 2 3 4\n"                           // old kernels: four fields
        "cpu2 1 2 x 4 5\n"                         // not a number: skipped
        "cpu3 1 2 3\n"                             // too short: skipped
        "cpuX 1 2 3 4\n"
        "cpu17 10 0 0 90 5 0 0 0\n"
        "intr 123 4 5\n"
        "ctxt 999\n");
    ASSERT_EQ(cpus.size(), 3u);
    EXPECT_EQ(cpus[0].id, 0u);
    EXPECT_EQ(cpus[0].total, 100u + 20 + 30 + 400 + 50 + 6 + 7 + 8);
    EXPECT_EQ(cpus[0].idle, 450u);
    EXPECT_EQ(cpus[1].id, 1u);
    EXPECT_EQ(cpus[1].total, 10u);
    EXPECT_EQ(cpus[1].idle, 4u);
    EXPECT_EQ(cpus[2].id, 17u);
    EXPECT_EQ(cpus[2].total, 105u);
    EXPECT_EQ(cpus[2].idle, 95u);
    EXPECT_TRUE(parse_proc_stat("").empty());
}

TEST(SystemInfoHandle, ProcessorUseIsMeasuredBetweenRefreshesOfTheSameHandle) {
    FakeTree tree;
    tree.write("proc/stat",
               "cpu  0 0 0 0 0 0 0 0 0 0\n"
               "cpu0 100 0 100 700 100 0 0 0 0 0\n"
               "cpu1 500 0 0 500 0 0 0 0 0 0\n"
               "cpu2 10 0 10 80 0 0 0 0 0 0\n");
    SystemInfo handle = handle_on(tree.sources());
    // Created with a full refresh: nothing measured yet.
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(0.0f, 0.0f, 0.0f));

    tree.write("proc/stat",
               "cpu  0 0 0 0 0 0 0 0 0 0\n"
               "cpu0 150 0 150 750 150 0 0 0 0 0\n"  // +200 ticks, +100 idle  -> 50 %
               "cpu1 500 0 0 500 0 0 0 0 0 0\n"      // did not move          -> 0 %
               "cpu2 20 0 20 140 0 0 0 0 0 0\n"      // +80 ticks, +60 idle   -> 25 %
               "cpu3 10 0 0 10 0 0 0 0 0 0\n");      // never seen before     -> 0 %
    handle.refresh();
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(50.0f, 0.0f, 25.0f, 0.0f));

    // The next refresh covers only the time since the previous one.
    tree.write("proc/stat",
               "cpu0 250 0 150 750 150 0 0 0 0 0\n"  // +100 busy only -> 100 %
               "cpu1 500 0 0 600 0 0 0 0 0 0\n"
               "cpu2 20 0 20 140 0 0 0 0 0 0\n"
               "cpu3 10 0 0 10 0 0 0 0 0 0\n");
    handle.refresh();
    EXPECT_THAT(handle.cpu_usages(), ElementsAre(100.0f, 0.0f, 0.0f, 0.0f));

    fs::remove(tree.path("proc/stat"));
    handle.refresh();
    EXPECT_TRUE(handle.cpu_usages().empty());
}

// ---- /proc/meminfo ---------------------------------------------------------------------------

TEST(MemInfo, TotalAndAvailableInBytes) {
    struct Case {
        const char* text;
        uint64_t total, available;
    };
    const Case cases[] = {
        {"MemTotal:       16318412 kB\nMemFree:  1000 kB\nMemAvailable:   8159206 kB\n",
         16318412ull * 1024, 8159206ull * 1024},
        // before MemAvailable existed
        {"MemTotal: 2048 kB\nMemFree: 512 kB\nBuffers: 10 kB\n", 2048ull * 1024, 512ull * 1024},
        {"MemAvailable: 7 kB\nMemTotal: 9 kB", 9216, 7168},  // any order, no final newline
        {"", 0, 0},
        {"MemTotal: lots kB\n", 0, 0},
    };
    for (const auto& c : cases) {
        const MemoryFigures m = parse_meminfo(c.text);
        EXPECT_EQ(m.total_bytes, c.total) << c.text;
        EXPECT_EQ(m.available_bytes, c.available) << c.text;
    }
}

TEST(SystemInfoHandle, MemoryFiguresComeFromMeminfoAndFallBackToZero) {
    FakeTree tree;
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
    SystemInfo handle = handle_on(tree.sources());
    EXPECT_EQ(handle.total_memory(), 1024000u);
    EXPECT_EQ(handle.available_memory(), 256000u);

    fs::remove(tree.path("proc/meminfo"));
    handle.refresh();
    EXPECT_EQ(handle.total_memory(), 0u);
    EXPECT_EQ(handle.available_memory(), 0u);
}

// ---- mount table -----------------------------------------------------------------------------

TEST(Mounts, OctalEscapesAreUndone) {
    const std::pair<const char*, std::string> cases[] = {
        {"/media/My\\040Disk", "/media/My Disk"},
        {"/a\\011b\\012c", "/a\tb\nc"},
        {"C:\\134", "C:\\"},
        {"/x\\377", "/x\xff"},
        {"\\04", "\\04"},    // too short
        {"\\400", "\\400"},  // beyond one byte
        {"\\08x", "\\08x"},  // not octal
        {"trailing\\", "trailing\\"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unescape_mount_field(in), out) << in;
}

TEST(Mounts, OnlyLocalDisksOneEntryPerMountPoint) {
    const auto entries = parse_mounts(
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
        "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
        "/dev/sda1 /srv/bind ext4 rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "/dev/sdc1 /media/dvd udf ro 0 0\n"
        "/dev/zram0 /var/cache ext4 rw 0 0\n"
        "/dev/ram1 /ramdisk ext2 rw 0 0\n"
        "/dev/nbd0 /net ext4 rw 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "//server/share /mnt/smb cifs rw 0 0\n"
        "/dev/mapper/vg-home /home ext4 rw 0 0\n"
        "/dev/sdd1 /data xfs rw 0 0\n"
        "tmpfs /data tmpfs rw 0 0\n"  // hides the disk mounted there before
        "/dev/sde1 /usb fuseblk rw 0 0\n"
        "/dev/sda2 /boot ext4 rw 0 0\n"
        "/dev/sdf1 /boot vfat rw 0 0\n"  // mounted over /boot: only this one is visible
        "garbage\n");
    std::vector<std::string> seen;
    for (const auto& m : local_disk_mounts(entries)) seen.push_back(m.device + " " + m.mount_point);
    EXPECT_THAT(seen,
                ElementsAre("/dev/sda1 /", "/dev/sdb1 /media/My Disk", "/dev/sda1 /srv/bind",
                            "/dev/mapper/vg-home /home", "/dev/sde1 /usb", "/dev/sdf1 /boot"));
}

TEST(Mounts, TrailingSeparator) {
    EXPECT_EQ(with_trailing_separator("/"), "/");
    EXPECT_EQ(with_trailing_separator("/home"), "/home/");
    EXPECT_EQ(with_trailing_separator("/media/My Disk"), "/media/My Disk/");
}

TEST(Labels, LinkNamesAndTargets) {
    EXPECT_EQ(unescape_label_name("My\\x20Disk"), "My Disk");
    EXPECT_EQ(unescape_label_name("a\\x2fb\\xZZ\\x4"), "a/b\\xZZ\\x4");
    EXPECT_EQ(unescape_label_name("\\xc3\\xa9t\\xC3\\xA9"), "été");

    const std::pair<const char*, const char*> targets[] = {
        {"../../sda1", "/dev/sda1"},
        {"/dev/sdb2", "/dev/sdb2"},
        {"./../.././/nvme0n1p1", "/dev/nvme0n1p1"},
        {"../../../../../../sda1", "/sda1"},  // ".." stops at the root
    };
    for (const auto& [target, resolved] : targets) {
        EXPECT_EQ(resolve_link_target("/dev/disk/by-label", target), resolved) << target;
    }
    EXPECT_EQ(resolve_link_target("labels", "../../sda1"), "../sda1");
}

TEST(SystemInfoHandle, VolumesOfLocalDisksWithLabelsAndSizes) {
    FakeTree tree;
    tree.write("proc/self/mounts",
               "/dev/sda1 / ext4 rw 0 0\n"
               "tmpfs /tmp tmpfs rw 0 0\n"
               "/dev/loop3 /snap/x squashfs ro 0 0\n"
               "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
               "/dev/sda1 /srv/bind ext4 rw 0 0\n"
               "/dev/sdc1 /gone ext4 rw 0 0\n"   // statvfs fails: left out
               "/dev/sdd1 /empty ext4 rw 0 0\n"  // size 0: left out
               "/dev/sde1 /bad\\377name ext4 rw 0 0\n");
    tree.mkdir("mnt/media/My Disk");
    tree.mkdir("mnt/srv/bind");
    tree.mkdir("mnt/bad\xffname");
    tree.link("/proc", "mnt/empty");  // a pseudo file system reports no blocks
    // Labels: a plain one, one with a space escaped the way udev names its links, one that is not
    // UTF-8, and a link to a device that is not mounted.
    tree.link("/dev/sda1", "dev/disk/by-label/ROOT");
    tree.link("/dev/sdb1", "dev/disk/by-label/My\\x20Disk");
    tree.link("/dev/sde1", "dev/disk/by-label/caf\\xe9");
    tree.link("/dev/sdz9", "dev/disk/by-label/ORPHAN");
    const LinuxSystemSources sources = tree.sources();

    SystemInfo handle = handle_on(sources);
    const std::vector<Volume> volumes = handle.volumes();
    std::vector<std::string> seen;
    for (const auto& v : volumes) {
        EXPECT_TRUE(is_valid_utf8(v.label)) << v.label;
        EXPECT_TRUE(is_valid_utf8(v.mount_point)) << v.mount_point;
        EXPECT_GT(v.total_bytes, 0u) << v.mount_point;
        EXPECT_LE(v.free_bytes, v.total_bytes) << v.mount_point;
        seen.push_back(v.label + "|" + v.mount_point);
    }
    EXPECT_THAT(seen, ElementsAre("ROOT|/", "My Disk|/media/My Disk/", "ROOT|/srv/bind/",
                                  "caf\xEF\xBF\xBD|/bad\xEF\xBF\xBDname/"));
    ASSERT_EQ(volumes.size(), 4u);
    // A bind mount of the same device reports the same figures under another mount point.
    EXPECT_EQ(volumes[0].total_bytes, volumes[2].total_bytes);
}

TEST(SystemInfoHandle, RelativeLabelLinksResolveFromTheLabelDirectory) {
    FakeTree tree;
    tree.write("proc/self/mounts", "/dev/sdb1 / ext4 rw 0 0\n");
    tree.mkdir("mnt");
    LinuxSystemSources sources = tree.sources();
    // A label directory nested so that its relative link climbs back to the real /dev.
    const fs::path labels = tree.path("dev/disk/by-label");
    std::string up;
    for (const auto& part : labels.relative_path()) {
        (void)part;
        up += "../";
    }
    tree.link(up + "dev/sdb1", "dev/disk/by-label/DATA");
    EXPECT_EQ(resolve_link_target(sources.labels_dir, up + "dev/sdb1"), "/dev/sdb1");

    const auto volumes = handle_on(sources).volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "DATA");
    EXPECT_EQ(volumes[0].mount_point, "/");
}

TEST(SystemInfoHandle, NoMountTableOrNoLabelDirectory) {
    FakeTree tree;
    SystemInfo handle = handle_on(tree.sources());
    EXPECT_TRUE(handle.volumes().empty());

    tree.write("proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    tree.mkdir("mnt");
    const auto volumes = handle.volumes();  // built anew on each call
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "");
}

// ---- host name and version text --------------------------------------------------------------

TEST(SystemInfoHandle, HostName) {
    FakeTree tree;
    LinuxSystemSources sources = tree.sources();
    EXPECT_EQ(handle_on(sources).host_name(), "testhost");
    sources.host_name_override = "";
    EXPECT_EQ(handle_on(sources).host_name(), std::nullopt);
    sources.host_name_override = "h\xffst";
    EXPECT_EQ(handle_on(sources).host_name(), "h\xEF\xBF\xBDst");

    sources.host_name_override.reset();  // the machine's own name
    const auto name = handle_on(sources).host_name();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    EXPECT_TRUE(is_valid_utf8(*name));
}

TEST(OsRelease, MajorIsTheLeadingNumberOfVersionId) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", 12},
        {"VERSION_ID=22.04\n", 22},
        {"VERSION_ID='9'\n", 9},
        {"  VERSION_ID=\"40\"  \n", 40},
        {"PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", 0},  // testing has no VERSION_ID
        {"VERSION_ID=\"\"\n", 0},
        {"VERSION_ID=rolling\n", 0},
        {"VERSION_ID=\"4294967296\"\n", 0},  // beyond 32 bits
        {"VERSION_ID=4294967295\n", 4294967295u},
        {"#VERSION_ID=7\nXVERSION_ID=8\n", 0},
        {"VERSION_ID=1\nVERSION_ID=2\n", 2},
        {"", 0},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(os_release_major(text), major) << text;
}

TEST(SystemInfoHandle, VersionTextIsMajorThenKernelRelease) {
    FakeTree tree;
    const LinuxSystemSources sources = tree.sources();
    EXPECT_EQ(handle_on(sources).os_version_text(), "0 ()");  // nothing readable

    tree.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    EXPECT_EQ(handle_on(sources).os_version_text(), "0 (6.1.0-18-amd64)");

    tree.write("etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(handle_on(sources).os_version_text(), "12 (6.1.0-18-amd64)");

    fs::remove(tree.path("proc/sys/kernel/osrelease"));
    EXPECT_EQ(handle_on(sources).os_version_text(), "12 ()");
}

// ---- the real machine ------------------------------------------------------------------------

TEST(SystemInfoHandle, ReadsThisMachine) {
    SystemInfo handle;
    handle.refresh();
    EXPECT_EQ(handle.cpu_usages().size(), parse_proc_stat([] {
                                              std::ifstream in("/proc/stat");
                                              return std::string(std::istreambuf_iterator<char>(in),
                                                                 {});
                                          }())
                                              .size());
    for (const float u : handle.cpu_usages()) {
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 100.0f);
    }
    EXPECT_GT(handle.total_memory(), 0u);
    EXPECT_LE(handle.available_memory(), handle.total_memory());
    for (const auto& v : handle.volumes()) {
        EXPECT_EQ(v.mount_point.back(), '/');
        EXPECT_GT(v.total_bytes, 0u);
    }
    const std::string version = handle.os_version_text();
    EXPECT_THAT(version, ::testing::MatchesRegex("[0-9]+ \\(.+\\)"));
    std::string release;
    std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
    EXPECT_THAT(version, ::testing::EndsWith(" (" + release + ")"));
}

}  // namespace
}  // namespace corvane::platform
