#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/tests/fixture_tree.hpp"

namespace corvane::scan {
namespace {

using testing::FixtureTree;

// LinuxSources that point every path into `tree`, so nothing of the real machine is read.
LinuxSources fixture_sources(const FixtureTree& tree) {
    LinuxSources s;
    s.search_path = tree.path("bin");
    s.crash_dirs = {tree.path("var/crash"), tree.path("var/lib/systemd/coredump")};
    s.proc = tree.path("proc");
    s.clamd_socket = tree.path("run/clamav/clamd.ctl");
    s.ufw_conf = tree.path("etc/ufw/ufw.conf");
    s.systemd_system_dir = tree.path("etc/systemd/system");
    s.dpkg_status = tree.path("var/lib/dpkg/status");
    s.dpkg_log = tree.path("var/log/dpkg.log");
    s.dpkg_info_dir = tree.path("var/lib/dpkg/info");
    s.user_config_dir = tree.path("home/.config");
    s.system_autostart_dir = tree.path("etc/xdg/autostart");
    s.mounts = tree.path("proc/self/mounts");
    s.sys_block = tree.path("sys/class/block");
    s.statvfs_root = tree.path("mnt");
    s.os_release = tree.path("etc/os-release");
    s.hostname = "poste";
    s.username = "marie";
    s.now_unix_seconds = [] { return int64_t{1'800'000'000}; };
    return s;
}

std::string journal_line(int64_t seconds, const std::string& message, const std::string& ident) {
    return R"({"__REALTIME_TIMESTAMP":")" + std::to_string(seconds) + R"(000123","MESSAGE":")" +
           message + R"(","SYSLOG_IDENTIFIER":")" + ident + "\"}\n";
}

// ---- Events ----

TEST(CollectEvents, ReadsBothPriorityRangesFromTheJournal) {
    FixtureTree tree;
    std::string errors;
    for (int i = 0; i < 60; ++i)
        errors += journal_line(1'799'990'000 - i, "err " + std::to_string(i), "kernel");
    tree.write(
        "errors.json",
        R"({"__REALTIME_TIMESTAMP":"1799999999000000","MESSAGE":[104,105,255],"_COMM":"app"})"
        "\nnot json\n" +
            errors);
    tree.write("warnings.json", journal_line(1'799'000'000, "low disk", "udisksd"));
    tree.write_script("bin/journalctl", "#!/bin/sh\necho \"$@\" >> " + tree.path("args") +
                                            "\n"
                                            "case \"$*\" in\n"
                                            "  *--priority=emerg..err*) cat " +
                                            tree.path("errors.json") +
                                            ";;\n"
                                            "  *--priority=warning..warning*) cat " +
                                            tree.path("warnings.json") +
                                            ";;\n"
                                            "esac\n");
    const auto events = collect_events(fixture_sources(tree));

    ASSERT_EQ(events.size(), 51u);  // 50 errors at most, then the warning
    EXPECT_EQ(events[0].level, EventLevel::error);
    EXPECT_EQ(events[0].message, "hi\xFF");  // a binary message arrives as its bytes
    EXPECT_EQ(events[0].source, "app");
    EXPECT_EQ(events[0].time.unix_seconds, 1'799'999'999);
    EXPECT_EQ(events[1].message, "err 0");
    EXPECT_EQ(events[1].source, "kernel");
    EXPECT_EQ(events[49].message, "err 48");
    EXPECT_EQ(events[50].level, EventLevel::warning);
    EXPECT_EQ(events[50].message, "low disk");

    std::ifstream args(tree.path("args"));
    std::string first;
    std::getline(args, first);
    EXPECT_NE(first.find("--since=@" + std::to_string(1'800'000'000 - 7 * 86400)),
              std::string::npos);
    EXPECT_NE(first.find("--reverse"), std::string::npos);
    EXPECT_NE(first.find("--lines=50"), std::string::npos);
}

TEST(CollectEvents, NoJournalProgramMeansNoEvents) {
    FixtureTree tree;
    EXPECT_TRUE(collect_events(fixture_sources(tree)).empty());
}

// ---- Dumps ----

TEST(CollectDumps, NewestTenCrashFilesOfBothFolders) {
    FixtureTree tree;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "var/crash/_usr_bin_app" + std::to_string(i) + ".crash";
        tree.write(name, "x");
        tree.set_mtime(name, 1'700'000'000 + i * 100);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string name = "var/lib/systemd/coredump/core.app." + std::to_string(i) + ".zst";
        tree.write(name, "x");
        tree.set_mtime(name, 1'700'000'050 + i * 100);
    }
    tree.write("var/crash/_usr_bin_app0.upload", "x");
    tree.make_dir("var/crash/sub.crash");
    const auto dumps = collect_dumps(fixture_sources(tree));
    ASSERT_EQ(dumps.size(), 10u);
    EXPECT_EQ(dumps[0].file, "_usr_bin_app7.crash");
    EXPECT_EQ(dumps[0].modified.unix_seconds, 1'700'000'700);
    EXPECT_EQ(dumps[4].file, "core.app.3.zst");
    // The two oldest of the twelve are left out.
    for (const auto& d : dumps) {
        EXPECT_NE(d.file, "_usr_bin_app0.crash");
        EXPECT_NE(d.file, "core.app.0.zst");
    }
}

TEST(CollectDumps, MissingFoldersGiveNone) {
    FixtureTree tree;
    EXPECT_TRUE(collect_dumps(fixture_sources(tree)).empty());
}

// ---- Protection ----

TEST(CollectProtection, ProcessesConfigAndRules) {
    struct Case {
        const char* label;
        std::vector<std::string> processes;
        const char* ufw;
        const char* nft;  // stand-in script body, nullptr: no nft program
        ProtectionFacts expected;
    } cases[] = {
        {"nothing readable", {}, nullptr, nullptr, {false, false, false}},
        {"clamd and clamonacc",
         {"bash", "clamd", "clamonacc"},
         nullptr,
         nullptr,
         {true, true, false}},
        {"freshclam alone", {"freshclam"}, "ENABLED=no\n", nullptr, {true, false, false}},
        {"ufw enabled", {}, "# comment\nENABLED=yes\n", nullptr, {false, false, true}},
        {"firewalld running", {"firewalld"}, nullptr, nullptr, {false, false, true}},
        {"nft filter chain",
         {},
         nullptr,
         "echo 'table inet filter {'; echo '  chain input { type filter hook input priority 0; }'",
         {false, false, true}},
        {"nft refused",
         {},
         nullptr,
         "echo 'Operation not permitted' >&2; exit 1",
         {false, false, false}},
        {"nft empty ruleset", {}, nullptr, "exit 0", {false, false, false}},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        int pid = 100;
        for (const auto& name : c.processes)
            tree.write("proc/" + std::to_string(pid++) + "/comm", name + "\n");
        tree.write("proc/self/comm", "clamd\n");  // not a process id
        if (c.ufw) tree.write("etc/ufw/ufw.conf", c.ufw);
        if (c.nft) tree.write_script("bin/nft", std::string("#!/bin/sh\n") + c.nft + "\n");
        const ProtectionFacts f = collect_protection(fixture_sources(tree));
        EXPECT_EQ(f.antivirus, c.expected.antivirus) << c.label;
        EXPECT_EQ(f.real_time, c.expected.real_time) << c.label;
        EXPECT_EQ(f.firewall, c.expected.firewall) << c.label;
    }
}

// ---- Programs ----

TEST(CollectPrograms, CountsInstalledPackagesAndKeepsWatchListMatches) {
    FixtureTree tree;
    tree.write("var/lib/dpkg/status",
               "Package: qbittorrent\nStatus: install ok installed\nVersion: 4.5.2-3\n"
               "Description: bittorrent client\n multi-line description\n .\n Package: fake\n\n"
               "Package: teamviewer\nStatus: deinstall ok config-files\nVersion: 15.0\n\n"
               "Package: bash\nStatus: install ok installed\nVersion: 5.2.15-2\n\n"
               "Package: anydesk\nStatus: install ok installed\nVersion: 6.3.0\n");
    const ProgramFacts f = collect_programs(fixture_sources(tree));
    EXPECT_EQ(f.total, 3);
    ASSERT_EQ(f.programs.size(), 2u);
    EXPECT_EQ(f.programs[0].display_name, "qbittorrent");
    EXPECT_EQ(f.programs[0].display_version, "4.5.2-3");
    EXPECT_EQ(f.programs[1].display_name, "anydesk");
}

TEST(CollectPrograms, NoDatabaseMeansNoPrograms) {
    FixtureTree tree;
    const ProgramFacts f = collect_programs(fixture_sources(tree));
    EXPECT_EQ(f.total, 0);
    EXPECT_TRUE(f.programs.empty());
}

// ---- Listening sockets and remote desktop ----

constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string tcp_row(const char* local, const char* state, uint64_t inode) {
    return std::string("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

void own_socket(FixtureTree& tree, int pid, int fd, uint64_t inode, const char* comm) {
    tree.write("proc/" + std::to_string(pid) + "/comm", std::string(comm) + "\n");
    tree.make_dir("proc/" + std::to_string(pid) + "/fd");
    const std::string link = tree.path("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
    ASSERT_EQ(::symlink(("socket:[" + std::to_string(inode) + "]").c_str(), link.c_str()), 0);
}

TEST(CollectListeners, ListeningSocketsWithOwnersInListingOrder) {
    FixtureTree tree;
    tree.write("proc/net/tcp", std::string(kTcpHeader) + tcp_row("00000000:0016", "0A", 501) +
                                   tcp_row("0100007F:0CEA", "0A", 502) +
                                   tcp_row("0100007F:9C40", "01", 503) +  // established
                                   tcp_row("00000000:0D3D", "0A", 504));
    tree.write("proc/net/tcp6", std::string(kTcpHeader) +
                                    tcp_row("00000000000000000000000000000000:0016", "0A", 601) +
                                    tcp_row("00000000000000000000000001000000:1F90", "0A", 602));
    own_socket(tree, 42, 3, 501, "sshd");
    own_socket(tree, 42, 4, 601, "sshd");  // the IPv6 socket of the same daemon
    own_socket(tree, 77, 5, 502, "mysqld");
    own_socket(tree, 88, 9, 602, "python3");
    // 504 (port 3389) has no owner we can see.
    const auto listeners = collect_listeners(fixture_sources(tree));
    ASSERT_EQ(listeners.size(), 4u);
    EXPECT_EQ(listeners[0].port, 22);
    EXPECT_EQ(listeners[0].pid, 42);
    EXPECT_EQ(listeners[0].process_name, "sshd");
    EXPECT_EQ(listeners[1].port, 3306);
    EXPECT_EQ(listeners[1].process_name, "mysqld");
    EXPECT_EQ(listeners[2].port, 3389);
    EXPECT_EQ(listeners[2].pid, 0);
    EXPECT_EQ(listeners[2].process_name, std::nullopt);
    EXPECT_EQ(listeners[3].port, 8080);
    EXPECT_EQ(listeners[3].process_name, "python3");

    const RemoteDesktopFacts rdp = collect_remote_desktop(fixture_sources(tree), listeners);
    EXPECT_EQ(rdp.deny_connections, 0);
}

TEST(CollectListeners, AtMostThirtyPairs) {
    FixtureTree tree;
    std::string table = kTcpHeader;
    char local[32];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(local, sizeof local, "00000000:%04X", 10000 + i);
        table += tcp_row(local, "0A", 1000 + i);
    }
    tree.write("proc/net/tcp", table);
    const auto listeners = collect_listeners(fixture_sources(tree));
    ASSERT_EQ(listeners.size(), 30u);
    EXPECT_EQ(listeners[29].port, 10029);
}

TEST(CollectRemoteDesktop, EnabledXrdpUnit) {
    FixtureTree tree;
    EXPECT_EQ(collect_remote_desktop(fixture_sources(tree), {}).deny_connections, std::nullopt);
    tree.write("etc/systemd/system/multi-user.target.wants/ssh.service", "");
    EXPECT_EQ(collect_remote_desktop(fixture_sources(tree), {}).deny_connections, std::nullopt);
    tree.write("etc/systemd/system/graphical.target.wants/xrdp.service", "");
    EXPECT_EQ(collect_remote_desktop(fixture_sources(tree), {}).deny_connections, 0);
}

// ---- Extensions ----

TEST(CollectExtensions, ChromeThenChromiumFirstTwentyFolders) {
    FixtureTree tree;
    const std::string chrome = "home/.config/google-chrome/Default/Extensions/";
    const std::string chromium = "home/.config/chromium/Default/Extensions/";
    tree.write(chrome + "aaaa/1.0_0/manifest.json", R"({"name":"Nested"})");
    tree.write(chrome + "aaaa/1.0_0/_locales/fr/manifest.json", R"({"name":"Deeper"})");
    tree.write(chrome + "bbbb/readme.txt", "no manifest here");
    tree.write(chrome + "stray-file", "not a folder");
    for (int i = 0; i < 30; ++i) {
        tree.write(chromium + "ext" + std::to_string(i) + "/2.0/manifest.json",
                   R"({"name":"C)" + std::to_string(i) + "\"}");
    }
    const auto ext = collect_extensions(fixture_sources(tree));
    ASSERT_EQ(ext.size(), 20u);
    size_t with_manifest = 0;
    for (const auto& e : ext) {
        if (e.folder == "aaaa") EXPECT_EQ(e.manifest_text, R"({"name":"Nested"})");
        if (e.folder == "bbbb") EXPECT_EQ(e.manifest_text, std::nullopt);
        if (e.folder != "bbbb") EXPECT_TRUE(e.manifest_text.has_value()) << e.folder;
        with_manifest += e.manifest_text ? 1 : 0;
    }
    EXPECT_EQ(with_manifest, 19u);
    EXPECT_TRUE(ext[0].folder == "aaaa" || ext[0].folder == "bbbb");  // Chrome's come first
    EXPECT_TRUE(ext[1].folder == "aaaa" || ext[1].folder == "bbbb");
}

TEST(CollectExtensions, NoBrowserNoExtensions) {
    FixtureTree tree;
    EXPECT_TRUE(collect_extensions(fixture_sources(tree)).empty());
}

// ---- Startup ----

TEST(CollectStartup, UserEntriesThenSystemEntries) {
    FixtureTree tree;
    tree.write("home/.config/autostart/zeta.desktop",
               "[Desktop Entry]\nName[fr]=Zeta FR\nName=Zeta Sync\nExec=/opt/zeta/bin/zeta --tray\n"
               "Hidden=true\n");
    tree.write("home/.config/autostart/alpha.desktop", "[Desktop Entry]\nExec=alpha\n");
    tree.write("home/.config/autostart/notes.txt", "Exec=ignored");
    tree.write("etc/xdg/autostart/b.desktop",
               "# comment\n[Desktop Action x]\nName=Action\nExec=wrong\n");
    tree.write("etc/xdg/autostart/a.desktop",
               "[Desktop Entry]\nName = Agent\nExec = agent --start\n[Other]\nExec=no\n");
    const auto entries = collect_startup(fixture_sources(tree));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].hive, StartupHive::user);
    EXPECT_EQ(entries[0].name, "alpha");  // no Name: the file name
    EXPECT_EQ(entries[0].command, "alpha");
    EXPECT_EQ(entries[1].name, "Zeta Sync");  // hidden entries are still listed
    EXPECT_EQ(entries[1].command, "/opt/zeta/bin/zeta --tray");
    EXPECT_EQ(entries[2].hive, StartupHive::system);
    EXPECT_EQ(entries[2].name, "Agent");
    EXPECT_EQ(entries[2].command, "agent --start");
    EXPECT_EQ(entries[3].name, "b");
    EXPECT_EQ(entries[3].command, "");
}

// ---- Disks ----

TEST(CollectDisks, LocalFixedDevicesOncePerDevice) {
    FixtureTree tree;
    for (const char* dir : {"mnt/", "mnt/home", "mnt/data dir", "mnt/media/usb", "mnt/snap/core",
                            "mnt/bind", "mnt/run"}) {
        tree.make_dir(dir);
    }
    tree.write("sys/class/block/sdb/removable", "1\n");
    tree.write("sys/class/block/sda/removable", "0\n");
    tree.write("sys/class/block/sda/sda1/partition", "1\n");
    tree.write("proc/self/mounts",
               "/dev/sda1 / ext4 rw 0 0\n"
               "proc /proc proc rw 0 0\n"
               "tmpfs /run tmpfs rw 0 0\n"
               "/dev/sda2 /home ext4 rw 0 0\n"
               "/dev/sdc1 /data\\040dir xfs rw 0 0\n"
               "/dev/sdb /media/usb vfat rw 0 0\n"
               "/dev/loop0 /snap/core squashfs ro 0 0\n"
               "/dev/sda2 /bind ext4 rw 0 0\n"
               "/dev/sdd1 /missing ext4 rw 0 0\n");
    const auto disks = collect_disks(fixture_sources(tree));
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].drive, "/");
    EXPECT_EQ(disks[1].drive, "/home");
    EXPECT_EQ(disks[2].drive, "/data dir");
    for (const auto& d : disks) {
        EXPECT_GT(d.size_bytes, 0u);
        EXPECT_LE(d.free_bytes, d.size_bytes);
    }
}

// ---- Updates ----

TEST(CollectUpdates, LastInstallOfTheDpkgLogReadBackwards) {
    FixtureTree tree;
    std::string log = "2026-11-30 10:00:00 status installed old:amd64 1.0\n";
    log += "2026-12-01 08:15:30 status installed libc6:amd64 2.36-9\n";
    // Lots of later lines that are not installs, more than one read chunk.
    for (int i = 0; i < 3000; ++i) {
        log += "2026-12-02 09:00:00 status half-configured pkg" + std::to_string(i) + ":all 1.0\n";
    }
    log += "2026-12-02 09:00:01 startup packages configure";  // no final line end
    tree.write("var/log/dpkg.log", log);
    const UpdateFacts f = collect_updates(fixture_sources(tree));
    EXPECT_FALSE(f.lookup_failed);
    ASSERT_TRUE(f.latest.has_value());
    EXPECT_EQ(f.latest->local.year, 2026);
    EXPECT_EQ(f.latest->local.month, 12);
    EXPECT_EQ(f.latest->local.day, 1);
    EXPECT_EQ(f.latest->local.hour, 8);
    EXPECT_EQ(f.latest->local.minute, 15);
    EXPECT_EQ(make_instant(f.latest->unix_seconds).local.day, 1);  // same moment, same zone
}

TEST(CollectUpdates, FallsBackToPackageListsThenFails) {
    FixtureTree tree;
    EXPECT_TRUE(collect_updates(fixture_sources(tree)).lookup_failed);  // nothing readable

    tree.make_dir("var/lib/dpkg/info");
    const UpdateFacts none = collect_updates(fixture_sources(tree));
    EXPECT_FALSE(none.lookup_failed);
    EXPECT_FALSE(none.latest.has_value());

    tree.write("var/log/dpkg.log", "2026-12-02 09:00:00 startup archives unpack\n");
    tree.write("var/lib/dpkg/info/bash.list", "/bin/bash\n");
    tree.write("var/lib/dpkg/info/zsh.list", "/bin/zsh\n");
    tree.write("var/lib/dpkg/info/zsh.md5sums", "x");
    tree.set_mtime("var/lib/dpkg/info/bash.list", 1'790'000'000);
    tree.set_mtime("var/lib/dpkg/info/zsh.list", 1'795'000'000);
    tree.set_mtime("var/lib/dpkg/info/zsh.md5sums", 1'799'000'000);
    const UpdateFacts lists = collect_updates(fixture_sources(tree));
    ASSERT_TRUE(lists.latest.has_value());
    EXPECT_EQ(lists.latest->unix_seconds, 1'795'000'000);
}

// ---- Host and parsers ----

TEST(CollectHost, NamesFromSourcesAndOsRelease) {
    FixtureTree tree;
    const LinuxSources s = fixture_sources(tree);
    EXPECT_EQ(collect_os_caption(s), "");
    tree.write("etc/os-release",
               "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(collect_os_caption(s), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(collect_hostname(s), "poste");
    EXPECT_EQ(collect_username(s), "marie");
}

TEST(Parsers, SmallFormats) {
    EXPECT_EQ(parse_os_release_name("PRETTY_NAME='Fedora Linux 40'\n"), "Fedora Linux 40");
    EXPECT_EQ(parse_os_release_name("PRETTY_NAME=Arch\n"), "Arch");
    EXPECT_EQ(parse_os_release_name("PRETTY_NAME=\"A \\\"q\\\"\"\n"), "A \"q\"");

    EXPECT_FALSE(parse_dpkg_log_install("2026-12-01 08:15:30 status unpacked x 1"));
    EXPECT_FALSE(parse_dpkg_log_install("garbage status installed x 1"));
    EXPECT_FALSE(parse_dpkg_log_install(""));

    const auto sockets =
        parse_proc_net_tcp(std::string(kTcpHeader) + tcp_row("00000000:0050", "0A", 9) +
                           tcp_row("00000000:0051", "06", 10) + "garbage\n");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].port, 80);
    EXPECT_EQ(sockets[0].inode, 9u);

    EXPECT_FALSE(parse_journal_line(R"({"MESSAGE":"no time"})", EventLevel::error));
    EXPECT_FALSE(parse_journal_line("[1,2]", EventLevel::error));
    const auto e =
        parse_journal_line(R"({"__REALTIME_TIMESTAMP":"1700000000999999","MESSAGE":["a","b"],)"
                           R"("_SYSTEMD_UNIT":"x.service"})",
                           EventLevel::warning);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "a");
    EXPECT_EQ(e->source, "x.service");
    EXPECT_EQ(e->time.unix_seconds, 1'700'000'000);
}

}  // namespace
}  // namespace corvane::scan
