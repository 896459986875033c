// One message of a sync reply. Texts are GBK; ImageData holds raw bytes and may contain zeros.
#pragma once

#include <string>

namespace lanling {

struct WebMessage {
  std::string FromUserName;
  std::string ToUserName;
  std::string MsgType;  // decimal text; payment notices are "49"
  std::string Content;  // markup still escaped as character entities
  int FromOther = 0;    // 0 when the signed-in account sent it, else 1
  std::string ImageData;
  std::string RecommendTicket;    // filled for MsgType "37"
  std::string RecommendNickName;  // filled for MsgType "37"
};

}  // namespace lanling
