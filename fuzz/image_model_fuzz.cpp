// The image descriptors and size queries of both instances of the image
// model on the same bytes (see image_model_body.cpp).
#include <cstddef>
#include <cstdint>

void quendraFuzzImageModelMerger(const uint8_t* data, size_t size);
void quendraFuzzImageModelChecker(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendraFuzzImageModelMerger(data, size);
    quendraFuzzImageModelChecker(data, size);
    return 0;
}
