// How many X connections a running split holds: the application's own (its Qt window
// system connection included) and its guardian's, for a direct and a composited split
// on a private Xorg with openbox. A connection is a socket of the process whose peer
// the X server holds.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::testing::DesktopSession;
using vistrel::testing::XorgServer;

namespace {

// The socket inodes among a process's open files.
std::set<unsigned long> socketsOf(pid_t pid) {
    std::set<unsigned long> out;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        unsigned long inode = 0;
        if (std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) out.insert(inode);
    }
    return out;
}

// Unix sockets whose peer is one of `serverSockets`, from /proc/net/unix and the
// kernel's peer table as `ss` reads it.
int connectionsTo(pid_t client, const std::set<unsigned long>& serverSockets) {
    const std::set<unsigned long> mine = socketsOf(client);
    FILE* ss = ::popen("ss -xnH 2>/dev/null", "r");
    if (!ss) return -1;
    int count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, ss)) {
        // Netid State Recv-Q Send-Q Local Port Peer Port
        char netid[16], state[16], local[256], peer[256];
        unsigned long recvq = 0, sendq = 0, localInode = 0, peerInode = 0;
        if (std::sscanf(line, "%15s %15s %lu %lu %255s %lu %255s %lu", netid, state, &recvq, &sendq, local,
                        &localInode, peer, &peerInode) != 8)
            continue;
        if (mine.count(localInode) && serverSockets.count(peerInode)) ++count;
    }
    ::pclose(ss);
    return count;
}

pid_t guardianOf(pid_t app) {
    std::ifstream children("/proc/" + std::to_string(app) + "/task/" + std::to_string(app) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

void measure(XorgServer& server, DesktopSession& session, const char* kind,
             std::vector<std::string> arguments) {
    const pid_t app = session.startVistrel(arguments);
    if (!session.waitForSplit(3, 20s)) {
        std::printf("%s: the split did not start\n", kind);
        session.stop(app);
        return;
    }
    std::this_thread::sleep_for(2s);  // the frame clock and the capture have connected
    const std::set<unsigned long> serverSockets = socketsOf(server.pid());
    const pid_t guardian = guardianOf(app);
    std::printf("%s split (%s): vistrel %d connections, guardian %d\n", kind,
                session.directSplit() ? "direct" : "composited", connectionsTo(app, serverSockets),
                guardian > 0 ? connectionsTo(guardian, serverSockets) : 0);
    session.stop(app);
    std::this_thread::sleep_for(1s);
}

}  // namespace

int main() {
    XorgServer server(vistrel::testing::kMode5120x1440);
    DesktopSession session(server);
    if (!session.startWindowManager()) {
        std::printf("openbox did not start\n");
        return 1;
    }
    measure(server, session, "1:1", {"--layout", "0.25,0.5,0.25", "--start"});
    measure(server, session, "scaled", {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"});
    return 0;
}
