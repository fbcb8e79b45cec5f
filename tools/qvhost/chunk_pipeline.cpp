#include "tools/qvhost/chunk_pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qvhost {

namespace {

// The chunks between two stages, handed on in order; `closed` once the stage before has
// handed on its last.
struct Handover {
  std::deque<RenderChunk*> chunks;
  bool closed = false;
};

class Pipeline {
 public:
  // Hands a chunk to the next stage.
  void put(Handover& to, RenderChunk* chunk) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      to.chunks.push_back(chunk);
    }
    changed_.notify_all();
  }
  void close(Handover& to) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      to.closed = true;
    }
    changed_.notify_all();
  }
  // The next chunk for a stage, or null once the stage before is done or any stage failed.
  RenderChunk* take(Handover& from) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || !from.chunks.empty() || from.closed; });
    if (failure_ || from.chunks.empty()) return nullptr;
    RenderChunk* chunk = from.chunks.front();
    from.chunks.pop_front();
    return chunk;
  }
  // Runs a stage; its exception, the first of any stage, stops them all.
  template <typename Stage>
  void guarded(Stage&& stage) {
    try {
      stage();
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }
  void rethrow() {
    if (failure_) std::rethrow_exception(failure_);
  }

  Handover empty, read, processed;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::exception_ptr failure_;
};

}  // namespace

void runChunkPipeline(std::vector<RenderChunk>& chunks, int64_t chunkFrames,
                      const std::function<void(RenderChunk&)>& read,
                      const std::function<void(RenderChunk&)>& process,
                      const std::function<void(RenderChunk&)>& write) {
  Pipeline pipeline;
  for (RenderChunk& chunk : chunks) pipeline.empty.chunks.push_back(&chunk);
  std::thread reader([&] {
    pipeline.guarded([&] {
      while (RenderChunk* chunk = pipeline.take(pipeline.empty)) {
        read(*chunk);
        if (chunk->frames > 0) pipeline.put(pipeline.read, chunk);
        if (chunk->frames < chunkFrames) break;
      }
    });
    pipeline.close(pipeline.read);
  });
  std::thread writer([&] {
    pipeline.guarded([&] {
      while (RenderChunk* chunk = pipeline.take(pipeline.processed)) {
        write(*chunk);
        pipeline.put(pipeline.empty, chunk);
      }
    });
    // The reader may wait for a chunk that no longer comes back.
    pipeline.close(pipeline.empty);
  });
  pipeline.guarded([&] {
    while (RenderChunk* chunk = pipeline.take(pipeline.read)) {
      process(*chunk);
      pipeline.put(pipeline.processed, chunk);
    }
  });
  pipeline.close(pipeline.processed);
  reader.join();
  writer.join();
  pipeline.rethrow();
}

}  // namespace qvhost
