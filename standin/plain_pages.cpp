// The plain HTTP pages: version page and download, IP location, connectivity probe.
#include "standin/service_state.h"
#include "support/text/gbk.h"

namespace lanling::standin {

// The download link points at the version page's own host, where AddPageRoutes also serves the
// download route.
std::string Standin::Impl::DownloadAddress() const {
  return "http://" + Host(HostRole::kVersionPage) + "/download/lanling-setup.zip";
}

void Standin::Impl::VersionPage(const Req&, Res& res) {
  std::string version;
  {
    // Only the version is copied under mu, so the page is built and GBK-encoded without holding
    // the lock.
    std::lock_guard lock(mu);
    version = options.latest_version;
  }
  const std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
      "<title>版本</title></head><body><div>最新版本：<span>" +
      version + "</span></div></br><div>下载地址：<span>" + DownloadAddress() +
      "</span></div></body></html>";
  // Gbk converts the page so that its bytes match the charset announced by both the meta tag and
  // the content type.
  res.set_content(Gbk(page), "text/html; charset=gbk");
}

void Standin::Impl::Download(const Req&, Res& res) {
  bool available = false;
  {
    std::lock_guard lock(mu);
    available = options.download_available;
  }
  // Until SetLatestVersion turns downloads on, any file under the download path answers 404 with
  // an empty body.
  if (!available) {
    res.status = 404;
    return;
  }
  // An empty zip archive: just its end-of-directory record.
  std::string zip("PK\x05\x06", 4);
  // The signature plus 18 zero bytes makes the 22-byte record of an archive with no entries and no
  // comment.
  zip.append(18, '\0');
  res.set_content(zip, "application/zip");
}

void Standin::Impl::IpPage(const Req& req, Res& res) {
  // The caller's own address is echoed back, while the location text is fixed.
  const std::string page = "<html><body><p>您当前的IP为：<span class=\"red\">" + req.remote_addr +
                           "</span></p><p>该IP所在地为：<span>本机&nbsp;回环地址</span></p>"
                           "</body></html>";
  res.set_content(Gbk(page), "text/html; charset=gbk");
}

void Standin::Impl::ProbePage(const Req&, Res& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_content("<html><body>ok</body></html>", "text/html");
}

void Standin::Impl::AddPageRoutes() {
  Route(HostRole::kVersionPage, "GET", "/wechatver.html", Endpoint::kVersionPage,
        [this](auto& q, auto& s) { VersionPage(q, s); });
  // The pattern takes any file name, and every name gets the same archive.
  Route(HostRole::kVersionPage, "GET", "/download/(.*)", Endpoint::kDownload,
        [this](auto& q, auto& s) { Download(q, s); });
  Route(HostRole::kIpPage, "GET", "/", Endpoint::kIpPage,
        [this](auto& q, auto& s) { IpPage(q, s); });
  Route(HostRole::kProbePage, "GET", "/", Endpoint::kProbePage,
        [this](auto& q, auto& s) { ProbePage(q, s); });
}

void Standin::SetLatestVersion(std::string version, bool download_available) {
  // Handlers read these fields under mu, so they are written under it too.
  std::lock_guard lock(impl_->mu);
  impl_->options.latest_version = std::move(version);
  impl_->options.download_available = download_available;
}

}  // namespace lanling::standin
