#include "analysis/MappedImage.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

// The mapping of an image of `bytes`: whole large pages, and one more so
// that the image can start on a large-page boundary.
size_t MappingBytes(size_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
}

// Maps each image's memory on its own and unmaps it when the last header
// lets go, as OpenCV's own allocator does with the heap.
class MappingAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data) {
            u->data = u->origdata = static_cast<uchar*>(data);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u;
        }
        const size_t length = MappingBytes(total);
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            delete u;
            throw std::bad_alloc();
        }
        const uintptr_t start = (reinterpret_cast<uintptr_t>(mapped) + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
        // Only advice: without large pages the mapping works the same.
        ::madvise(reinterpret_cast<void*>(start), length - kLargePage, MADV_HUGEPAGE);
        u->origdata = static_cast<uchar*>(mapped);
        u->data = reinterpret_cast<uchar*>(start);
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata)
            ::munmap(u->origdata, MappingBytes(u->size));
        delete u;
    }
};

}  // namespace

cv::MatAllocator* MappedImageAllocator()
{
    // Images made here may outlive any other object, so the allocator lives
    // as long as the process.
    static MappingAllocator* const allocator = new MappingAllocator;
    return allocator;
}

cv::Mat MappedImage(cv::Size size, int type)
{
    cv::Mat image;
    image.allocator = MappedImageAllocator();
    image.create(size, type);
    return image;
}
