/*
 * Captures one RTSP audio stream on the thread that calls Run: connect, handshake, receive loop,
 * teardown. Fill appends whatever the socket delivers to buffer_, and start_ marks how far
 * ReadReply and Receive have consumed it, so bytes that arrive behind a reply are still there for
 * the next reader. Socket waits go through WaitFor, which also watches wake_; that is how Close,
 * called from another thread, interrupts them. Errors travel as false results, with the cause in
 * ioFault_, until Fail posts the one final text.
 */
#include "companions/mp3capture/mp3_capture.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "companions/mp3capture/mpa_frames.h"

namespace vt::mp3capture {
namespace {

constexpr char kUserAgent[] = "User-Agent: Vistrel MP3 capture\r\n";
// Asks for RTP inside the RTSP connection itself, with channel 0 for the audio packets and 1 for
// RTCP.
constexpr char kTransport[] = "RTP/AVP/TCP;unicast;interleaved=0-1";
constexpr char kClosedText[] = "Capture closed.";
constexpr char kEndedText[] = "Capture ended: the server closed the connection.";
// A reply head or body larger than these is no reply of a stream server.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

using TClock = std::chrono::steady_clock;

}  // namespace

// If the event descriptor cannot be made, wake_ stays negative and Run reports that instead of
// starting.
TMp3Capture::TMp3Capture(const VtMp3Window& window, std::string url, std::string user, std::string password)
    : window_(window),
      url_(std::move(url)),
      user_(std::move(user)),
      password_(std::move(password)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TMp3Capture::~TMp3Capture() {
  if (wake_ >= 0) close(wake_);
  if (socket_ >= 0) close(socket_);
}

// Touches only closed_ and wake_, never the socket, which belongs to the thread in Run. The flag
// is set before the write, so a woken thread finds it set.
void TMp3Capture::Close() {
  closed_ = true;
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void TMp3Capture::Status(const std::string& text) {
  // The window gets a bare pointer to the text, good only for the length of the Post call.
  if (window_.Post != nullptr) window_.Post(window_.Handle, kMsgStatus, reinterpret_cast<uintptr_t>(text.c_str()), 0);
}

// Only the first failure is posted, so an outer step may call Fail again after an inner one has
// already reported the cause.
void TMp3Capture::Fail(const std::string& text) {
  // A step that fails because the client closed the capture reports nothing
  // of its own: the capture ends with the closed text.
  if (closed_ || ended_) return;
  ended_ = true;
  Status(text);
}

// Waits until the socket is ready for `events`; -1 means no time limit. False stands for a close,
// a poll error or a timeout, and only the timeout sets `timedOut`. On a close ioFault_ is not set,
// which does no harm because Fail is silent by then.
bool TMp3Capture::WaitFor(short events, int timeoutMs, bool* timedOut) {
  pollfd fds[2] = {{socket_, events, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (closed_) return false;
    const int ready = poll(fds, wake_ >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ioFault_ = std::strerror(errno);
      return false;
    }
    if (ready == 0) {
      if (timedOut != nullptr) *timedOut = true;
      return false;
    }
    // The event is never read, so wake_ stays readable and every later wait ends at once too.
    if (closed_ || fds[1].revents != 0) return false;
    return true;
  }
}

bool TMp3Capture::Fill(int timeoutMs, bool* timedOut) {
  // Drops consumed bytes only when they make up at least half of the buffer, which keeps the
  // copying small: with 40000 of 65536 bytes read, 25536 move to the front. This and the resize
  // below invalidate spans into buffer_, so callers build theirs anew after each Fill.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  for (;;) {
    if (!WaitFor(POLLIN, timeoutMs, timedOut)) return false;
    const size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    const ssize_t count = recv(socket_, buffer_.data() + had, kReadChunk, 0);
    // Cuts the buffer back to the bytes really received, also on an error, so no filler is taken
    // for data.
    buffer_.resize(had + (count > 0 ? static_cast<size_t>(count) : 0));
    if (count > 0) return true;
    if (count == 0) {
      ioFault_ = "the server closed the connection";
      return false;
    }
    // These errors only mean there was nothing to read after all, so the wait starts over.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ioFault_ = std::strerror(errno);
      return false;
    }
  }
}

bool TMp3Capture::SendText(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    if (!WaitFor(POLLOUT, -1)) return false;
    // The socket does not block and may take just part of the text, hence the loop. MSG_NOSIGNAL
    // turns a connection closed by the peer into an error instead of a signal that would end the
    // process.
    const ssize_t count = send(socket_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (count > 0) {
      done += static_cast<size_t>(count);
    } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ioFault_ = std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool TMp3Capture::Connect(const TRtspUrl& url) {
  const std::string where = url.Host + ":" + std::to_string(url.Port);
  Status("Connecting to " + where + " ...");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(url.Host.c_str(), std::to_string(url.Port).c_str(), &hints, &found) != 0 || found == nullptr) {
    Fail("Could not find the host " + url.Host + ".");
    return false;
  }
  std::string fault = "no address";
  // Tries the host's addresses in turn until one connects; the text posted on failure names the
  // last error seen.
  for (const addrinfo* address = found; address != nullptr && !closed_; address = address->ai_next) {
    const int fd =
        socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) continue;
    // Set before the connection stands because WaitFor polls socket_.
    socket_ = fd;
    int error = 0;
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS && WaitFor(POLLOUT, -1)) {
        socklen_t size = sizeof error;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded. If
        // the wait itself fails, `error` stays EINPROGRESS and the address is given up.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error == 0) break;
    fault = std::strerror(error);
    close(fd);
    socket_ = -1;
  }
  freeaddrinfo(found);
  if (socket_ < 0) {
    Fail("Could not connect to " + where + ": " + fault + ".");
    return false;
  }
  // A close during the connect may leave a connected socket here; Run closes it at its end.
  return !closed_;
}

// `extra` must be empty or whole header lines, each with its line end, since the last line end
// added here is the blank line that closes the head. CSeq starts at 1 and grows with each request.
std::string TMp3Capture::Request(const std::string& method, const std::string& url, const std::string& extra) {
  std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + kUserAgent;
  text += authorization_;
  if (!session_.empty()) text += "Session: " + session_ + "\r\n";
  return text + extra + "\r\n";
}

// Consumes exactly one reply, head and body, and leaves what follows in the buffer. While either
// part is incomplete it reads more and parses again from the start of the reply.
bool TMp3Capture::ReadReply(TRtspReply& reply, std::string* body) {
  for (;;) {
    const std::span<const uint8_t> unread(buffer_.data() + start_, buffer_.size() - start_);
    const TInterleavedFrame frame = ReadInterleavedFrame(unread);
    if (frame.Status == TFrameStatus::kFrame) {
      start_ += frame.Consumed;  // data before the reply that starts it
      continue;
    }
    if (frame.Status == TFrameStatus::kNotFrame) {
      const std::string_view text(reinterpret_cast<const char*>(unread.data()), unread.size());
      const size_t end = text.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        const std::string_view head = text.substr(0, end + 4);
        const std::optional<TRtspReply> parsed = ParseRtspReply(head);
        const std::optional<size_t> length = BodyLength(head);
        if (!parsed || !length || *length > kMaxBody) {
          Fail("Capture ended: the server's reply is not a readable RTSP reply.");
          return false;
        }
        if (text.size() - head.size() >= *length) {
          reply = *parsed;
          if (body != nullptr) body->assign(text.substr(head.size(), *length));
          start_ += head.size() + *length;
          return true;
        }
      } else if (text.size() > kMaxHead) {
        Fail("Capture ended: the server's reply is not a readable RTSP reply.");
        return false;
      }
    }
    if (!Fill()) {
      Fail("Capture ended: " + ioFault_ + ".");
      return false;
    }
  }
}

bool TMp3Capture::Exchange(const std::string& method, const std::string& url, const std::string& extra,
                           TRtspReply& reply, std::string* body) {
  if (!SendText(Request(method, url, extra))) {
    Fail("Capture ended: " + ioFault_ + ".");
    return false;
  }
  if (!ReadReply(reply, body)) return false;
  // Any 2xx code is success. A redirect such as 302 counts as a refusal, as it is not followed.
  if (reply.Code / 100 == 2) return true;
  Fail("The server refused " + method + ": " + std::to_string(reply.Code) + " " + reply.Reason);
  return false;
}

bool TMp3Capture::HandleFrame(uint8_t channel, std::span<const uint8_t> body) {
  if (channel != rtpChannel_) return true;  // RTCP and other channels carry no audio
  const TMpaPacket packet = ReadMpaPacket(body);
  if (packet.Status != TPacketStatus::kOk) {
    Fail(std::string("Capture ended: broken data from the server (") + PacketStatusText(packet.Status) + ").");
    return false;
  }
  // The payload type is tested first so that the tracker sees only packets of the chosen track.
  // Accept also runs for packets without audio, because the emptiness test comes after it.
  if (packet.PayloadType != payloadType_ || !tracker_.Accept(packet) || packet.Audio.empty()) return true;
  const int posted = window_.Post(window_.Handle, kMsgData, reinterpret_cast<uintptr_t>(packet.Audio.data()),
                                  static_cast<intptr_t>(packet.Audio.size()));
  if (posted == 0) {
    // The client took no more data: going on would lose the rest unseen.
    Fail("Capture ended: the client refused a data block.");
    return false;
  }
  return true;
}

// Loops until the capture ends and leaves only with false. Each turn handles what is buffered, and
// waits for more only when no whole frame or message is left.
bool TMp3Capture::Receive() {
  Status("Capturing MP3 audio from " + requestUrl_);
  // Over TCP the session stays alive only as long as requests arrive.
  const auto keepAlive = std::chrono::seconds(std::max(5, sessionTimeout_ / 2));
  auto due = TClock::now() + keepAlive;
  for (;;) {
    const std::span<const uint8_t> unread(buffer_.data() + start_, buffer_.size() - start_);
    const TInterleavedFrame frame = ReadInterleavedFrame(unread);
    if (frame.Status == TFrameStatus::kFrame) {
      if (!HandleFrame(frame.Channel, frame.Body)) return false;
      start_ += frame.Consumed;
      continue;
    }
    if (frame.Status == TFrameStatus::kNotFrame) {
      // A reply to a keep-alive, or a request of the server: skipped.
      const std::string_view text(reinterpret_cast<const char*>(unread.data()), unread.size());
      const size_t end = text.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        const std::optional<size_t> length = BodyLength(text.substr(0, end + 4));
        if (!length || *length > kMaxBody) {
          Fail("Capture ended: the server sent an unreadable RTSP message.");
          return false;
        }
        // The message is skipped only once its body is complete; otherwise the body's bytes would
        // be read as the next frame.
        if (text.size() - end - 4 >= *length) {
          start_ += end + 4 + *length;
          continue;
        }
      } else if (text.size() > kMaxHead) {
        Fail("Capture ended: the server sent an unreadable RTSP message.");
        return false;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - TClock::now()).count();
    bool timedOut = false;
    // An overdue time is raised to 0, since poll takes a negative timeout as no limit.
    if (!Fill(static_cast<int>(std::max<int64_t>(left, 0)), &timedOut)) {
      if (!timedOut) {
        // Compares with the text that Fill sets when the server closes; the two literals must stay
        // identical.
        Fail(ioFault_ == "the server closed the connection" ? kEndedText : "Capture ended: " + ioFault_ + ".");
        return false;
      }
      // The answer is not awaited here; it arrives between the audio frames and is skipped above.
      if (!SendText(Request("GET_PARAMETER", requestUrl_, ""))) {
        Fail("Capture ended: " + ioFault_ + ".");
        return false;
      }
      due = TClock::now() + keepAlive;
    }
  }
}

// Without a session from SETUP there is nothing to end on the server. It calls send directly
// because SendText goes through WaitFor, which refuses once the capture is closed.
void TMp3Capture::Teardown() {
  // Best effort and without waiting: the capture is over either way.
  if (socket_ < 0 || session_.empty()) return;
  const std::string text = Request("TEARDOWN", requestUrl_, "");
  (void)!send(socket_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TMp3Capture::Run() {
  if (wake_ < 0) {
    Fail("Capture failed: no event descriptor.");
    return;
  }
  const std::optional<TRtspUrl> url = ParseRtspUrl(url_);
  if (!url) {
    Fail("Not an RTSP URL: " + url_);
  } else {
    // User and password are taken as a pair: a user given by the client goes with the client's
    // password, even an empty one, never with the URL's.
    const std::string user = user_.empty() ? url->User : user_;
    const std::string password = user_.empty() ? url->Password : password_;
    if (!user.empty()) authorization_ = "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    requestUrl_ = url->Url;
    if (Connect(*url) && Handshake()) {
      Receive();
    }
    Teardown();
  }
  // Fail keeps quiet after a close, so the closing text is posted here, once teardown is done.
  if (closed_) Status(kClosedText);
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RDWR);
    close(socket_);
    socket_ = -1;
  }
}

// The order matters: DESCRIBE yields the track that SETUP asks for, and SETUP yields the session
// that PLAY must name.
bool TMp3Capture::Handshake() {
  TRtspReply reply;
  if (!Exchange("OPTIONS", requestUrl_, "", reply)) return false;
  std::string description;
  if (!Exchange("DESCRIBE", requestUrl_, "Accept: application/sdp\r\n", reply, &description)) return false;
  const std::optional<TMp3Track> track = FindMp3Track(description);
  if (!track) {
    Fail("Capture ended: the stream description has no MP3 audio track.");
    return false;
  }
  payloadType_ = track->PayloadType;
  // A relative track address is resolved against the base the server states, or else against the
  // requested URL.
  std::string base = reply.Header("Content-Base");
  if (base.empty()) base = reply.Header("Content-Location");
  if (base.empty()) base = requestUrl_;
  const std::string trackUrl = TrackUrl(base, track->Control);
  if (!Exchange("SETUP", trackUrl, std::string("Transport: ") + kTransport + "\r\n", reply)) return false;
  const auto [session, timeout] = ParseSession(reply.Header("Session"));
  // Stored before PLAY because Request adds the Session header from this field.
  session_ = session;
  sessionTimeout_ = timeout;
  rtpChannel_ = InterleavedChannel(reply.Header("Transport"), 0);
  // Addressed to the base rather than to the single track's URL that SETUP used.
  return Exchange("PLAY", base, "Range: npt=0.000-\r\n", reply);
}

}  // namespace vt::mp3capture
