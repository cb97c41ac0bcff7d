// Pictures handed to the OpenCV peers as OpenCV takes them: one plane of floats.
#pragma once

#include <opencv2/core.hpp>

#include "engine/model/ImageBuffer.h"

namespace nuvrel::bench {

// The picture's luma (Rec. 709 weights, as the trackers weigh it) as one 32-bit float plane.
inline cv::Mat lumaPlane(const ImageBuffer& p) {
  cv::Mat m(p.height, p.width, CV_32FC1);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const float* px = p.at(x, y);
      m.at<float>(y, x) = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
    }
  return m;
}

}  // namespace nuvrel::bench
