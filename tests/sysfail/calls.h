// The system calls the sweep can make fail, each with the errors tried for it: the errors that
// call can meet in a shell's life (descriptors or memory running out, a device failing, a disk
// filling, a signal arriving). A new call is one line here and one wrapper in
// syscall_wrapper.cpp; the build takes the --wrap names from these lines.
//
// A few choices: close is carried out before its error is returned, as Linux releases the
// descriptor whatever close says; waitpid and wait4 fail without reaping; lseek has no error
// of its own a shell could meet on a regular file, so EIO stands for "anything unexpected".
//
// No include guard: included once per use, with TQ_SYSFAIL_CALL defined to what that use needs.

TQ_SYSFAIL_CALL(open, EMFILE, ENFILE, EINTR)
TQ_SYSFAIL_CALL(openat, EMFILE, ENFILE, EINTR)
TQ_SYSFAIL_CALL(close, EIO, EINTR)
TQ_SYSFAIL_CALL(dup, EMFILE)
TQ_SYSFAIL_CALL(dup2, EBUSY, EINTR)
TQ_SYSFAIL_CALL(dup3, EBUSY, EINTR)
TQ_SYSFAIL_CALL(fcntl, EMFILE)
TQ_SYSFAIL_CALL(pipe, EMFILE, ENFILE)
TQ_SYSFAIL_CALL(pipe2, EMFILE, ENFILE)
TQ_SYSFAIL_CALL(memfd_create, EMFILE, ENOMEM)
TQ_SYSFAIL_CALL(fork, EAGAIN, ENOMEM)
TQ_SYSFAIL_CALL(vfork, EAGAIN, ENOMEM)
TQ_SYSFAIL_CALL(clone, EAGAIN, ENOMEM)
TQ_SYSFAIL_CALL(posix_spawn, EAGAIN, ENOMEM)
TQ_SYSFAIL_CALL(waitpid, EINTR)
TQ_SYSFAIL_CALL(wait4, EINTR)
TQ_SYSFAIL_CALL(read, EIO, EAGAIN, EINTR)
TQ_SYSFAIL_CALL(write, ENOSPC, EIO, EINTR)
TQ_SYSFAIL_CALL(lseek, EIO)
TQ_SYSFAIL_CALL(ftruncate, EIO, EINTR)
TQ_SYSFAIL_CALL(tee, ENOMEM, EINTR)
TQ_SYSFAIL_CALL(splice, ENOMEM, EINTR)
TQ_SYSFAIL_CALL(pselect, ENOMEM, EINTR)
TQ_SYSFAIL_CALL(poll, ENOMEM, EINTR)
TQ_SYSFAIL_CALL(fstat, ENOMEM)
TQ_SYSFAIL_CALL(ioctl, EIO)
TQ_SYSFAIL_CALL(access, EIO)
TQ_SYSFAIL_CALL(getcwd, ENOENT, ENAMETOOLONG)
TQ_SYSFAIL_CALL(chdir, EIO, ENOMEM)
