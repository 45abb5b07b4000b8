#pragma once

namespace veltrana {

// Ends the process with `status` once the application object and everything of ours has gone,
// without running the static destructors of the libraries. Qt Multimedia 6.4 closes its sound
// server connection from a static destructor while that connection's own thread may still be
// handling a late device event (a sink going idle as our last stream stopped), and the process
// then aborts in libpulse or crashes on its way out. Standard streams are flushed first; in a
// leak-checked build the leak check that exit would have run runs here.
[[noreturn]] void endProcess(int status);

} // namespace veltrana
