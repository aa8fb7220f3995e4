/*
 * Carries messages over a socket without waiting, one per call, with at most one descriptor
 * attached to each message sent, and makes the memory files whose descriptors can travel that way.
 */
#include "ui/receipt/ReceiptPaperProtocol.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tallimo::ReceiptPaperProtocol {

bool send(int socket, const void* message, std::size_t size, int fd) {
    iovec part{const_cast<void*>(message), size};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* attached = CMSG_FIRSTHDR(&header);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        // Counts the header and the descriptor without trailing padding. receive() takes a
        // descriptor only at exactly this length.
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &fd, sizeof(int));
    }
    for (;;) {
        // A peer that has gone gives EPIPE instead of a SIGPIPE that would end the process, and a
        // full socket fails at once instead of blocking.
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<std::size_t>(sent) == size;
        if (errno != EINTR) return false;
    }
}

ssize_t receive(int socket, void* buffer, std::size_t size, int& fd) {
    fd = -1;
    iovec part{buffer, size};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return got;
    for (cmsghdr* attached = CMSG_FIRSTHDR(&header); attached; attached = CMSG_NXTHDR(&header, attached)) {
        if (attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS &&
            attached->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(attached), sizeof(int));
        }
    }
    // A message cut short is not one of ours.
    if (header.msg_flags & MSG_TRUNC) {
        // The kernel has already opened the descriptor in this process, so refusing the message
        // without closing it would leak it.
        if (fd >= 0) ::close(fd);
        fd = -1;
        errno = EMSGSIZE;
        return -1;
    }
    return got;
}

int makeSharedMemory(const char* name, std::size_t size) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    // A new memory file is empty: until it has its size, touching a mapping of it raises SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tallimo::ReceiptPaperProtocol
