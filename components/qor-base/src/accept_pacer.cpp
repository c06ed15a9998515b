#include "qor/base/accept_pacer.h"

#include <cerrno>

namespace qor::base {

AcceptRetry AcceptPacer::failed(int error) {
  AcceptRetry retry;
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
      return retry;  // that one connection is gone; the next may be fine
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      retry.fatal = true;
      return retry;
    default:
      // EMFILE, ENFILE, ENOBUFS, ENOMEM and the like: the process or the system is short of
      // something that time gives back.
      retry.wait = kPause;
      retry.log = !in_run_;
      in_run_ = true;
      return retry;
  }
}

}  // namespace qor::base
