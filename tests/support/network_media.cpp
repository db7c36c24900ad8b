/*
 * Loopback helpers for network tests. A non-blocking TCP listener on a system-chosen port lets a
 * test see afterwards whether anything connected. UDP helpers find a free port or check whether
 * one can still be bound. Small builders produce a playlist, a session description and a concat
 * list that point a media reader at such an address.
 */
#include "support/network_media.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // Zero stands for failure; the constructor treats a zero port as a failed open.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackListener::LoopbackListener() {
  // Non-blocking, so accept in AnyoneConnected returns at once when the queue is empty instead of
  // waiting.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const sockaddr_in address = Loopback(0);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
      (port_ = BoundPort(fd_)) == 0) {
    close(fd_);
    fd_ = -1;
  }
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

std::string LoopbackListener::Url(const std::string& path, const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

bool LoopbackListener::AnyoneConnected() {
  bool any = false;
  while (fd_ >= 0) {
    const int connection = accept(fd_, nullptr, nullptr);
    // An interrupted accept is retried. Any other error, such as the empty-queue error of a
    // non-blocking socket, ends the look.
    if (connection < 0 && errno == EINTR) continue;
    if (connection < 0) break;
    close(connection);
    any = true;
  }
  return any;
}

uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in address = Loopback(0);
  // The socket is closed right after, so the port is only free at this moment and another socket
  // may take it before the test uses it.
  const uint16_t port = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? BoundPort(fd) : 0;
  close(fd);
  return port;
}

bool CanBindUdpPort(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  // Bind is the test itself: it fails while another socket holds the port, and the socket is
  // closed at once so the check leaves the port free.
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

namespace network_media {

std::string Playlist(const std::string& url) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" + url +
         "\n#EXT-X-ENDLIST\n";
}

std::string Session(uint16_t port) {
  return "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=music\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " + std::to_string(port) +
         " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
}

std::string ConcatList(const std::string& entry) { return "ffconcat version 1.0\nfile '" + entry + "'\n"; }

}  // namespace network_media
