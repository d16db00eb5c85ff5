<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>ImageViewer</name>
    <message>
        <source>Preparing…</source>
        <translation>准备中…</translation>
    </message>
    <message>
        <source>SR PROCESSING  %1%</source>
        <translation>超分处理中  %1%</translation>
    </message>
    <message>
        <source>SR RUNNING  %1%</source>
        <translation>超分运行中  %1%</translation>
    </message>
    <message>
        <source>  ◀  Original</source>
        <translation>  ◀  原始</translation>
    </message>
    <message>
        <source>  ▶  %1</source>
        <translation>  ▶  %1</translation>
    </message>
    <message>
        <source>  ▶  SR Result</source>
        <translation>  ▶  超分结果</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Lumitra</source>
        <translation>Lumitra</translation>
    </message>
    <message>
        <source>✨  Lumitra</source>
        <translation>✨  Lumitra</translation>
    </message>
    <message>
        <source>Media Input</source>
        <translation>媒体输入</translation>
    </message>
    <message>
        <source>🖼  Import Image</source>
        <translation>🖼  导入图片</translation>
    </message>
    <message>
        <source>🎬  Import Video</source>
        <translation>🎬  导入视频</translation>
    </message>
    <message>
        <source>Input:</source>
        <translation>输入：</translation>
    </message>
    <message>
        <source>Output:</source>
        <translation>输出：</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>Input media path (auto-detect image/video)</source>
        <translation>输入媒体路径（自动识别图片/视频）</translation>
    </message>
    <message>
        <source>Output path (optional, auto if empty)</source>
        <translation>输出路径（可选，留空则自动生成）</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>1.5×  (source × 1.5)</source>
        <translation>1.5×  (原尺寸 × 1.5)</translation>
    </message>
    <message>
        <source>2×    (source × 2)</source>
        <translation>2×    (原尺寸 × 2)</translation>
    </message>
    <message>
        <source>2K    (2560×1440)</source>
        <translation>2K    (2560×1440)</translation>
    </message>
    <message>
        <source>4K    (3840×2160)</source>
        <translation>4K    (3840×2160)</translation>
    </message>
    <message>
        <source>Output resolution after super-resolution</source>
        <translation>超分辨率处理后的输出分辨率</translation>
    </message>
    <message>
        <source>🚀  Start Lumitra Enhance</source>
        <translation>🚀  开始 Lumitra 增强</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>💾  Save Current Result</source>
        <translation>💾  保存当前结果</translation>
    </message>
    <message>
        <source>Log:</source>
        <translation>日志：</translation>
    </message>
    <message>
        <source>Zoom:</source>
        <translation>缩放：</translation>
    </message>
    <message>
        <source>Zoom: —</source>
        <translation>缩放：—</translation>
    </message>
    <message>
        <source>Zoom: %1%</source>
        <translation>缩放：%1%</translation>
    </message>
    <message>
        <source>⤢ Fit</source>
        <translation>⤢ 适应</translation>
    </message>
    <message>
        <source>1:1</source>
        <translation>1:1</translation>
    </message>
    <message>
        <source>＋</source>
        <translation>＋</translation>
    </message>
    <message>
        <source>−</source>
        <translation>−</translation>
    </message>
    <message>
        <source>⎯⎯⎯  Switch to Slide/Compare</source>
        <translation>⎯⎯⎯  切换到滑动对比</translation>
    </message>
    <message>
        <source>⬡  Switch to Dual Split (two panels)</source>
        <translation>⬡  切换到双栏分屏（两个面板）</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>▶  Play</source>
        <translation>▶  播放</translation>
    </message>
    <message>
        <source>⏸  Pause</source>
        <translation>⏸  暂停</translation>
    </message>
    <message>
        <source>◀  Original  (Input)</source>
        <translation>◀  原始  （输入）</translation>
    </message>
    <message>
        <source>▶  SR Result  (Output)</source>
        <translation>▶  超分结果  （输出）</translation>
    </message>
    <message>
        <source>⎯⎯⎯  Slide Compare (drag the center handle to compare Before / After)</source>
        <translation>⎯⎯⎯  滑动对比（拖动中间的手柄对比处理前 / 处理后）</translation>
    </message>
    <message>
        <source>▶  Side-by-Side Playback  (left = Original, right = SR Result)</source>
        <translation>▶  并排播放  （左 = 原始，右 = 超分结果）</translation>
    </message>
    <message>
        <source>▶  Side-by-Side  (left = Original, right = SR Result)</source>
        <translation>▶  并排对比  （左 = 原始，右 = 超分结果）</translation>
    </message>
    <message>
        <source>▶  Original Only  (SR Result not ready yet — run process first)</source>
        <translation>▶  仅原始视频  （超分结果尚未生成 — 请先运行处理）</translation>
    </message>
    <message>
        <source>⤢  Fit</source>
        <translation>⤢  适应</translation>
    </message>
    <message>
        <source>1:1  Pixel</source>
        <translation>1:1  像素</translation>
    </message>
    <message>
        <source>Current display mode — click to toggle
Fit:  videos scaled to fit panels
1:1:  actual video pixel size, scroll to compare</source>
        <translation>当前显示模式 — 点击切换
适应：视频缩放以适应面板
1:1：视频实际像素尺寸，滚动查看对比</translation>
    </message>
    <message>
        <source>←  Back to Compare</source>
        <translation>←  返回对比</translation>
    </message>
    <message>
        <source>Stop playback and return to the comparison view</source>
        <translation>停止播放并返回对比视图</translation>
    </message>
    <message>
        <source>Drag to seek — both players stay in sync</source>
        <translation>拖动以定位 — 两个播放器保持同步</translation>
    </message>
    <message>
        <source>Import to Begin</source>
        <translation>导入以开始</translation>
    </message>
    <message>
        <source>Drag &amp; drop an image or video here
or use the Import buttons</source>
        <translation>将图片或视频拖放到此处
或使用导入按钮</translation>
    </message>
    <message>
        <source>SR Result</source>
        <translation>超分结果</translation>
    </message>
    <message>
        <source>Your enhanced output will appear here</source>
        <translation>增强后的输出将显示在这里</translation>
    </message>
    <message>
        <source>Ready.</source>
        <translation>就绪。</translation>
    </message>
    <message>
        <source>About Lumitra</source>
        <translation>关于 Lumitra</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>Quit Lumitra</source>
        <translation>退出 Lumitra</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Import Image</source>
        <translation>导入图片</translation>
    </message>
    <message>
        <source>Import Video</source>
        <translation>导入视频</translation>
    </message>
    <message>
        <source>Save Current Result</source>
        <translation>保存当前结果</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>视图(&amp;V)</translation>
    </message>
    <message>
        <source>Fit Window</source>
        <translation>适应窗口</translation>
    </message>
    <message>
        <source>Actual Size</source>
        <translation>实际大小</translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>放大</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>缩小</translation>
    </message>
    <message>
        <source>Switch to Slide/Compare</source>
        <translation>切换到滑动对比</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Disclaimer…</source>
        <translation>免责声明…</translation>
    </message>
    <message>
        <source>Image &amp;amp; video super-resolution, GPU accelerated.</source>
        <translation>图片与视频超分辨率，GPU 加速。</translation>
    </message>
    <message>
        <source>Version 1.0.1</source>
        <translation>版本 1.0.1</translation>
    </message>
    <message>
        <source>Contact: &lt;a href=&quot;mailto:support@lumitra.app&quot;&gt;support@lumitra.app&lt;/a&gt;&lt;br&gt;© 2026 Lumitra. All rights reserved.</source>
        <translation>联系方式：&lt;a href=&quot;mailto:support@lumitra.app&quot;&gt;support@lumitra.app&lt;/a&gt;&lt;br&gt;© 2026 Lumitra。保留所有权利。</translation>
    </message>
    <message>
        <source>Disclaimer</source>
        <translation>免责声明</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Disclaimer&lt;/h3&gt;&lt;p&gt;&lt;b&gt;1. As-is basis.&lt;/b&gt; This software, including its AI super-resolution model, is provided “as is” and “as available”, without warranty of any kind, express or implied, including but not limited to the warranties of merchantability, fitness for a particular purpose and non-infringement.&lt;/p&gt;&lt;p&gt;&lt;b&gt;2. Output results.&lt;/b&gt; Results are generated by an AI model and may contain artefacts, inaccuracies or reconstructed details that do not exist in the original. No guarantee is given as to their accuracy, authenticity or completeness; results are for reference only.&lt;/p&gt;&lt;p&gt;&lt;b&gt;3. Lawful use of source material.&lt;/b&gt; You must ensure that all material you process has been legally obtained and may lawfully be processed. You must not process content that infringes the intellectual property, portrait or other rights of third parties, nor use the software for any unlawful purpose. You alone bear any liability arising from the source material or its use.&lt;/p&gt;&lt;p&gt;&lt;b&gt;4. Limitation of liability.&lt;/b&gt; To the maximum extent permitted by law, the author shall not be liable for any direct or indirect damages arising from the use of, or inability to use, this software, including but not limited to data loss, business interruption or misuse of results.&lt;/p&gt;&lt;p&gt;If you have any questions about these terms or the software, please contact &lt;a href=&quot;mailto:support@lumitra.app&quot;&gt;support@lumitra.app&lt;/a&gt;.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;免责声明&lt;/h3&gt;&lt;p&gt;&lt;b&gt;1. 按“现状”提供。&lt;/b&gt;本软件（包括其 AI 超分辨率模型）按“现状”和“现有”基础提供，不附带任何明示或暗示的担保，包括但不限于适销性、特定用途适用性及不侵权的担保。&lt;/p&gt;&lt;p&gt;&lt;b&gt;2. 输出结果。&lt;/b&gt;处理结果由 AI 模型生成，可能包含伪影、不准确之处或原始素材中并不存在的重建细节。本软件不保证结果的准确性、真实性或完整性；结果仅供参考。&lt;/p&gt;&lt;p&gt;&lt;b&gt;3. 合法使用源素材。&lt;/b&gt;您必须确保所处理的全部素材均为合法取得且可被合法处理。您不得处理侵犯第三方知识产权、肖像权或其他权利的内容，也不得将本软件用于任何非法目的。因源素材或其使用而产生的一切责任由您独自承担。&lt;/p&gt;&lt;p&gt;&lt;b&gt;4. 责任限制。&lt;/b&gt;在法律允许的最大范围内，对于因使用或无法使用本软件而造成的任何直接或间接损失（包括但不限于数据丢失、业务中断或结果被滥用），作者概不负责。&lt;/p&gt;&lt;p&gt;如对上述条款或本软件有任何疑问，请联系 &lt;a href=&quot;mailto:support@lumitra.app&quot;&gt;support@lumitra.app&lt;/a&gt;。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Quit While Processing?</source>
        <translation>正在处理，要退出吗？</translation>
    </message>
    <message>
        <source>A job is still running. Quitting now will cancel it and the current output file may be incomplete.

Quit anyway?</source>
        <translation>仍有任务正在运行。现在退出将取消该任务，当前输出文件可能不完整。

仍要退出吗？</translation>
    </message>
    <message>
        <source>⏹  Stopping… please wait</source>
        <translation>⏹  正在停止… 请稍候</translation>
    </message>
    <message>
        <source>Images (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.ppm);;All (*)</source>
        <translation>图片 (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.ppm);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Videos (*.mp4 *.mov *.mkv *.avi *.webm *.m4v *.flv *.wmv *.mpg *.mpeg);;All (*)</source>
        <translation>视频 (*.mp4 *.mov *.mkv *.avi *.webm *.m4v *.flv *.wmv *.mpg *.mpeg);;所有文件 (*)</translation>
    </message>
    <message>
        <source>PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;All (*)</source>
        <translation>PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;所有文件 (*)</translation>
    </message>
    <message>
        <source>MP4 (*.mp4);;All (*)</source>
        <translation>MP4 (*.mp4);;所有文件 (*)</translation>
    </message>
    <message>
        <source>PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp)</source>
        <translation>PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp)</translation>
    </message>
    <message>
        <source>PNG (*.png);;JPEG (*.jpg)</source>
        <translation>PNG (*.png);;JPEG (*.jpg)</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Cannot read image</source>
        <translation>无法读取图片</translation>
    </message>
    <message>
        <source>Cannot read video</source>
        <translation>无法读取视频</translation>
    </message>
    <message>
        <source>Loaded image: %1x%2  %3</source>
        <translation>已加载图片：%1x%2  %3</translation>
    </message>
    <message>
        <source>Image loaded: %1x%2</source>
        <translation>图片已加载：%1x%2</translation>
    </message>
    <message>
        <source>Loaded video: %1x%2 @ %3fps, ~%4 frames  %5</source>
        <translation>已加载视频：%1x%2 @ %3fps，约 %4 帧  %5</translation>
    </message>
    <message>
        <source>Video loaded: %1x%2, %3fps, %4 frames</source>
        <translation>视频已加载：%1x%2，%3fps，%4 帧</translation>
    </message>
    <message>
        <source>Import Failed</source>
        <translation>导入失败</translation>
    </message>
    <message>
        <source>Failed to import the following file(s):</source>
        <translation>以下文件导入失败：</translation>
    </message>
    <message>
        <source>Only supported image and video formats are accepted.</source>
        <translation>仅接受支持的图片和视频格式。</translation>
    </message>
    <message>
        <source>Please select an input image or video file.</source>
        <translation>请选择输入图片或视频文件。</translation>
    </message>
    <message>
        <source>Input file does not exist:
%1</source>
        <translation>输入文件不存在：
%1</translation>
    </message>
    <message>
        <source>Input path is not a regular file (folders are not supported):
%1</source>
        <translation>输入路径不是普通文件（不支持文件夹）：
%1</translation>
    </message>
    <message>
        <source>Input file is not readable (check permissions):
%1</source>
        <translation>输入文件不可读（请检查权限）：
%1</translation>
    </message>
    <message>
        <source>Unsupported input format.

Supported images: PNG / JPG / BMP / TIFF / WEBP
Supported videos: MP4 / MOV / MKV / AVI</source>
        <translation>不支持的输入格式。

支持的图片：PNG / JPG / BMP / TIFF / WEBP
支持的视频：MP4 / MOV / MKV / AVI</translation>
    </message>
    <message>
        <source>Cannot create output folder:
%1</source>
        <translation>无法创建输出文件夹：
%1</translation>
    </message>
    <message>
        <source>Output folder path is not a directory:
%1</source>
        <translation>输出文件夹路径不是目录：
%1</translation>
    </message>
    <message>
        <source>Output folder is not writable (check permissions):
%1</source>
        <translation>输出文件夹不可写（请检查权限）：
%1</translation>
    </message>
    <message>
        <source>Output path must be different from input path (overwriting source file is forbidden).</source>
        <translation>输出路径必须与输入路径不同（禁止覆盖源文件）。</translation>
    </message>
    <message>
        <source>Output must be a regular file:
%1</source>
        <translation>输出必须是普通文件：
%1</translation>
    </message>
    <message>
        <source>The result of a picture cannot be written under this name:
%1

Pictures are written as %2.</source>
        <translation>图片的结果无法以此名称写入：
%1

图片可写为 %2。</translation>
    </message>
    <message>
        <source>Please choose another output path or confirm overwrite.</source>
        <translation>请选择其他输出路径或确认覆盖。</translation>
    </message>
    <message>
        <source>Overwrite Existing File?</source>
        <translation>覆盖已有文件？</translation>
    </message>
    <message>
        <source>Self-test: replacing the existing output %1</source>
        <translation>自检：替换已有的输出文件 %1</translation>
    </message>
    <message>
        <source>Output file already exists:
%1

Overwrite it?</source>
        <translation>输出文件已存在：
%1

要覆盖它吗？</translation>
    </message>
    <message>
        <source>Output Path</source>
        <translation>输出路径</translation>
    </message>
    <message>
        <source>No result</source>
        <translation>没有结果</translation>
    </message>
    <message>
        <source>No SR result to save.</source>
        <translation>没有可保存的超分结果。</translation>
    </message>
    <message>
        <source>Save result</source>
        <translation>保存结果</translation>
    </message>
    <message>
        <source>Saved result → %1</source>
        <translation>已保存结果 → %1</translation>
    </message>
    <message>
        <source>Saved: %1</source>
        <translation>已保存：%1</translation>
    </message>
    <message>
        <source>Cannot save to %1</source>
        <translation>无法保存到 %1</translation>
    </message>
    <message>
        <source>Missing Input</source>
        <translation>缺少输入</translation>
    </message>
    <message>
        <source>Please import an image or video first.</source>
        <translation>请先导入图片或视频。</translation>
    </message>
    <message>
        <source>Cannot Start</source>
        <translation>无法开始</translation>
    </message>
    <message>
        <source>Start processing: %1 (gpu=%2, denoise=%3, tile=%4, aspect=%5, scale=%6)</source>
        <translation>开始处理：%1（gpu=%2，denoise=%3，tile=%4，aspect=%5，scale=%6）</translation>
    </message>
    <message>
        <source>⚙  Loading…</source>
        <translation>⚙  加载中…</translation>
    </message>
    <message>
        <source>⚙  Running…</source>
        <translation>⚙  运行中…</translation>
    </message>
    <message>
        <source>Preparing…</source>
        <translation>准备中…</translation>
    </message>
    <message>
        <source>▶  Start Lumitra Enhance</source>
        <translation>▶  开始 Lumitra 增强</translation>
    </message>
    <message>
        <source>⏹  Cancelling… (finishing current frame, please wait…)</source>
        <translation>⏹  正在取消…（正在完成当前帧，请稍候…）</translation>
    </message>
    <message>
        <source>⏳  Lumitra enhancing…</source>
        <translation>⏳  Lumitra 增强中…</translation>
    </message>
    <message>
        <source>❌ ERROR: %1</source>
        <translation>❌ 错误：%1</translation>
    </message>
    <message>
        <source>❌  Error: %1</source>
        <translation>❌  错误：%1</translation>
    </message>
    <message>
        <source>Processing Failed</source>
        <translation>处理失败</translation>
    </message>
    <message>
        <source>SR Result · %1</source>
        <translation>超分结果 · %1</translation>
    </message>
    <message>
        <source>✅ Done: %1×%2 → %3×%4, output=%5</source>
        <translation>✅ 完成：%1×%2 → %3×%4，输出=%5</translation>
    </message>
    <message>
        <source>(preview only)</source>
        <translation>（仅预览）</translation>
    </message>
    <message>
        <source>✅ Image ready: %1×%2 → %3×%4</source>
        <translation>✅ 图片已就绪：%1×%2 → %3×%4</translation>
    </message>
    <message>
        <source>Frame %1 / %2</source>
        <translation>第 %1 / %2 帧</translation>
    </message>
    <message>
        <source>🎞  Frame %1 / %2</source>
        <translation>🎞  第 %1 / %2 帧</translation>
    </message>
    <message>
        <source>✅ Video done: %1 frames in %2s (avg %3 fps)</source>
        <translation>✅ 视频完成：%1 帧，用时 %2 秒（平均 %3 fps）</translation>
    </message>
    <message>
        <source>💾 Saved → %1</source>
        <translation>💾 已保存 → %1</translation>
    </message>
    <message>
        <source>✅ Video done: %1 frames, %2s  |  output=%3</source>
        <translation>✅ 视频完成：%1 帧，%2 秒  |  输出=%3</translation>
    </message>
    <message>
        <source>✅ Video done — click ▶ Play to compare Original ↔ SR Result</source>
        <translation>✅ 视频完成 — 点击 ▶ 播放 对比原始 ↔ 超分结果</translation>
    </message>
    <message>
        <source>⏹  Cancelled after %1 frames — partial file: %2</source>
        <translation>⏹  已在 %1 帧后取消 — 部分文件：%2</translation>
    </message>
    <message>
        <source>⏹  Cancelled after %1 frames — nothing was written</source>
        <translation>⏹  已在 %1 帧后取消 — 未写入任何文件</translation>
    </message>
    <message>
        <source>[Playback] LEFT  (Original): %1</source>
        <translation>[播放] 左侧  （原始）：%1</translation>
    </message>
    <message>
        <source>[Playback] RIGHT (SR Result): %1</source>
        <translation>[播放] 右侧 （超分结果）：%1</translation>
    </message>
    <message>
        <source>[Playback] File sizes — Original: %1 KB, SR: %2 KB</source>
        <translation>[播放] 文件大小 — 原始：%1 KB，超分：%2 KB</translation>
    </message>
    <message>
        <source>⚠ [Playback] WARNING — left and right are loading the SAME file!</source>
        <translation>⚠ [播放] 警告 — 左右两侧加载的是同一个文件！</translation>
    </message>
    <message>
        <source>[Playback] LEFT  (Original): %1  |  RIGHT: not loaded (no SR result yet)</source>
        <translation>[播放] 左侧  （原始）：%1  |  右侧：未加载（尚无超分结果）</translation>
    </message>
    <message>
        <source>⚠ Player(Original) error: %1</source>
        <translation>⚠ 播放器（原始）错误：%1</translation>
    </message>
    <message>
        <source>Playback error (Original): %1</source>
        <translation>播放错误（原始）：%1</translation>
    </message>
    <message>
        <source>⚠ Player(SR Result) error: %1</source>
        <translation>⚠ 播放器（超分结果）错误：%1</translation>
    </message>
    <message>
        <source>Playback error (SR Result): %1</source>
        <translation>播放错误（超分结果）：%1</translation>
    </message>
    <message>
        <source>⚠ [Playback] SR result file is missing: %1 — playing the original only</source>
        <translation>⚠ [播放] 超分结果文件不存在：%1 — 仅播放原始视频</translation>
    </message>
    <message>
        <source>Playback: SR result file is missing — playing the original only</source>
        <translation>播放：超分结果文件不存在 — 仅播放原始视频</translation>
    </message>
    <message>
        <source>[Playback] Mode: %1</source>
        <translation>[播放] 模式：%1</translation>
    </message>
    <message>
        <source>Fit (videos scaled to fit panels)</source>
        <translation>适应（视频缩放以适应面板）</translation>
    </message>
    <message>
        <source>1:1 Actual Pixel — scroll within panel to compare</source>
        <translation>1:1 实际像素 — 在面板内滚动进行对比</translation>
    </message>
    <message>
        <source>[Playback] 1:1 native size: %1x%2 — scroll within the panel</source>
        <translation>[播放] 1:1 原始尺寸：%1x%2 — 在面板内滚动</translation>
    </message>
    <message>
        <source>[Playback] 1:1 native size unavailable — using current widget size %1x%2</source>
        <translation>[播放] 无法获取 1:1 原始尺寸 — 使用当前控件尺寸 %1x%2</translation>
    </message>
    <message>
        <source>Slide Compare: drag the handle to compare before/after — drag elsewhere to pan</source>
        <translation>滑动对比：拖动手柄对比处理前/处理后 — 拖动其他位置可平移</translation>
    </message>
    <message>
        <source>Dual Split: two separate panels — left original / right SR</source>
        <translation>双栏分屏：两个独立面板 — 左为原始 / 右为超分</translation>
    </message>
    <message>
        <source>Crash Report</source>
        <translation>崩溃报告</translation>
    </message>
    <message>
        <source>A problem was detected last run:
%1

The report contains program logs and stack traces only — no personal data. Send it to the developer to help improve the app?</source>
        <translation>上次运行时检测到问题：
%1

报告仅包含程序日志和堆栈跟踪 — 不含任何个人数据。是否发送给开发者以帮助改进本应用？</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Send Report</source>
        <translation>发送报告</translation>
    </message>
    <message>
        <source>Don&apos;t Send</source>
        <translation>不发送</translation>
    </message>
    <message>
        <source>Sending crash report…</source>
        <translation>正在发送崩溃报告…</translation>
    </message>
    <message>
        <source>Crash report sent — thank you!</source>
        <translation>崩溃报告已发送 — 谢谢！</translation>
    </message>
    <message>
        <source>⚠ Crash report upload failed — kept for the next launch.</source>
        <translation>⚠ 崩溃报告上传失败 — 已保留，下次启动时再试。</translation>
    </message>
    <message>
        <source>Crash report upload failed — kept for the next launch.</source>
        <translation>崩溃报告上传失败 — 已保留，下次启动时再试。</translation>
    </message>
    <message>
        <source>Send failed. Report kept at:
%1</source>
        <translation>发送失败。报告保存在：
%1</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source>Follow System</source>
        <translation>跟随系统</translation>
    </message>
</context>
</TS>
