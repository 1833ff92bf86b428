# Runs a command in a terminal of its own, as a shell in a terminal window runs it, and closes that
# terminal when asked, as the user closes the window: the kernel then sends the command SIGHUP.
#   python3 in_terminal.py OUTPUT CLOSE_WHEN STATUS COMMAND...
# What the command writes to the terminal goes to OUTPUT. Once the file CLOSE_WHEN exists the
# terminal closes; the command's end is written to STATUS as "exit N" or "signal N".
import os
import pty
import select
import sys

output, close_when, status_file, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
pid, terminal = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

# One thread: a read still waiting on the terminal would hold it open past the close.
with open(output, 'wb', buffering=0) as out:
    while not os.path.exists(close_when):
        if select.select([terminal], [], [], 0.05)[0]:
            try:
                data = os.read(terminal, 4096)
            except OSError:  # the command and everything it started are gone
                data = b''
            if not data:
                break
            out.write(data)
os.close(terminal)
_, status = os.waitpid(pid, 0)
with open(status_file, 'w') as out:
    out.write('signal %d\n' % os.WTERMSIG(status) if os.WIFSIGNALED(status) else 'exit %d\n' % os.WEXITSTATUS(status))
