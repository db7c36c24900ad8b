// Files that name the network, put where the game opens music and movies, and the loopback ends
// that tell whether the game went after them: a TCP listener that only the code under test could
// connect to, and a UDP port the test binds itself once the open is over. Nothing leaves the
// machine: every address is 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // http://127.0.0.1:PORT/ followed by `path`, or rtsp:// with `scheme` "rtsp".
  std::string Url(const std::string& path, const char* scheme = "http") const;
  // Whether anything connected since the last look (or the open), without waiting: a connection
  // that was made and closed again still waits in the queue. Takes every waiting connection.
  bool AnyoneConnected();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that is free now (bound by the system's choice and let go).
uint16_t FreeUdpPort();
// Whether the test can bind the UDP port on 127.0.0.1 now: false while anyone else holds it.
bool CanBindUdpPort(uint16_t port);

// Contents that turn a container reader to the network.
namespace network_media {

// A playlist whose one segment is `url`.
std::string Playlist(const std::string& url);
// A session description that asks for a stream on `port` of this machine.
std::string Session(uint16_t port);
// A list of files to play one after the other, its one entry `entry`.
std::string ConcatList(const std::string& entry);

}  // namespace network_media
