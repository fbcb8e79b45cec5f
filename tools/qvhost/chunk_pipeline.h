// A render's three stages run at once on a few chunks of audio: the next chunk is read while
// this one is processed and the one before is written, so that the files' input and output
// overlap the module's work. Chunks pass every stage in order, and memory stays that of the
// chunks given, however long the file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/qvhost/render_job.h"

namespace qvhost {

struct RenderChunk {
  ChunkBuffers buffers;  // the job's (chunkBuffers()), so that processing them moves no audio
  int64_t frames = 0;
};

// `read` fills a chunk and sets its frames: 0 ends the render before this chunk, fewer than
// `chunkFrames` after it. `process` runs on the calling thread, `read` and `write` each on a
// thread of its own. The first exception of any stage stops all three and is rethrown here,
// once every stage has stopped.
void runChunkPipeline(std::vector<RenderChunk>& chunks, int64_t chunkFrames,
                      const std::function<void(RenderChunk&)>& read,
                      const std::function<void(RenderChunk&)>& process,
                      const std::function<void(RenderChunk&)>& write);

}  // namespace qvhost
