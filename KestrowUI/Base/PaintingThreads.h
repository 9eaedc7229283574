#pragma once

namespace kestrow::background {

// Qt's own image conversions and smooth scaling, which painting uses, cut a large image into
// pieces for Qt's global thread pool and wait on the painting thread until every piece is done.
// A pool thread that cannot be started (the process out of address space) loses its piece
// without a word but a warning, and that wait never ends: the window hangs in its paint. So the
// global pool's few threads are all started once, as the application starts, and kept: painting
// then only ever hands pieces to threads that are there, and never waits for one to start. A
// thread that cannot be started then is told once, in the log.
// Main thread, once, after the application object is made.
void keepPaintingThreads();

}  // namespace kestrow::background
