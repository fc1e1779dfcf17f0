<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>quorvex::CAboutDlg</name>
    <message>
        <source>About Quorvex</source>
        <translation>关于 Quorvex</translation>
    </message>
    <message>
        <source>Quorvex, version %1</source>
        <translation>Quorvex, 版本 %1</translation>
    </message>
    <message>
        <source>The program&apos;s name and version</source>
        <translation>程序的名称和版本</translation>
    </message>
    <message>
        <source>© 2026 Quorvex developers</source>
        <translation>© 2026 Quorvex 开发者</translation>
    </message>
    <message>
        <source>Copyright notice</source>
        <translation>版权声明</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Closes the About box</source>
        <translation>关闭“关于”对话框</translation>
    </message>
    <message>
        <source>Quorvex icon</source>
        <translation>Quorvex 图标</translation>
    </message>
    <message>
        <source>The program&apos;s icon: an arrow down and an arrow up</source>
        <translation>程序图标：一个向下的箭头和一个向上的箭头</translation>
    </message>
    <message>
        <source>Version information</source>
        <translation>版本信息</translation>
    </message>
    <message>
        <source>The program&apos;s name, version and legal notice</source>
        <translation>程序的名称、版本和版权声明</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>Email : </translation>
    </message>
    <message>
        <source>The developers&apos; contact address follows</source>
        <translation>其后是开发者的联系地址</translation>
    </message>
    <message>
        <source>Email %1</source>
        <translation>电子邮件 %1</translation>
    </message>
    <message>
        <source>Opens your mail program to write to the developers</source>
        <translation>打开邮件程序，给开发者写信</translation>
    </message>
</context>
<context>
    <name>quorvex::CQuorvexApp</name>
    <message>
        <source>Another Quorvex holds %1 but does not answer, so it cannot be brought to the front. If no Quorvex of yours runs, end the process that holds the lock, then start Quorvex again.</source>
        <translation>另一个 Quorvex 持有 %1，但没有应答，因此无法将它调到前台。如果您并没有在运行 Quorvex，请结束持有该锁的进程，然后重新启动 Quorvex。</translation>
    </message>
    <message>
        <source>Quorvex finds no private directory for its single-instance lock (XDG_RUNTIME_DIR, ~/.cache/quorvex): it runs, but a second start will not find it.</source>
        <translation>Quorvex 找不到用于单实例锁的私有目录（XDG_RUNTIME_DIR、~/.cache/quorvex）：程序照常运行，但再次启动时将无法找到它。</translation>
    </message>
</context>
<context>
    <name>quorvex::CQuorvexDlg</name>
    <message>
        <source>&amp;About Quorvex...</source>
        <translation>&amp;关于 Quorvex...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;帮助</translation>
    </message>
    <message>
        <source>Targets</source>
        <translation>目标</translation>
    </message>
    <message>
        <source>Round-trip delay and loss of every target, one row per target. Ctrl+C copies the selected rows; Ctrl+H or a double-click opens the history of the current row.</source>
        <translation>每个目标一行，显示往返延迟和丢包率。按 Ctrl+C 复制所选的行；按 Ctrl+H 或双击打开当前行的历史记录。</translation>
    </message>
</context>
<context>
    <name>quorvex::Columns</name>
    <message>
        <source>Host</source>
        <translation>IP或域名</translation>
    </message>
    <message>
        <source>Average</source>
        <translation>平均延迟</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>当前延迟</translation>
    </message>
    <message>
        <source>Loss</source>
        <translation>丢包率</translation>
    </message>
    <message>
        <source>Highest</source>
        <translation>最大延迟</translation>
    </message>
    <message>
        <source>Lowest</source>
        <translation>最小延迟</translation>
    </message>
</context>
<context>
    <name>quorvex::DesktopNotifications</name>
    <message>
        <source>desktop notifications are off: %1</source>
        <translation>桌面通知已关闭：%1</translation>
    </message>
    <message>
        <source>cannot connect to the session bus at %1: %2</source>
        <translation>无法连接位于 %1 的会话总线：%2</translation>
    </message>
    <message>
        <source>no notification service runs on the session bus</source>
        <translation>会话总线上没有运行通知服务</translation>
    </message>
    <message>
        <source>the notification service does not answer within %1 s</source>
        <translation>通知服务在 %1 秒内没有应答</translation>
    </message>
    <message>
        <source>the notification service answers %1: %2</source>
        <translation>通知服务应答 %1：%2</translation>
    </message>
    <message>
        <source>desktop notifications cannot be shown: %1; each change tries again</source>
        <translation>无法显示桌面通知：%1；每次变化时都会重试</translation>
    </message>
</context>
<context>
    <name>quorvex::HistoryFormat</name>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 分 %2 秒</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 小时 %2 分</translation>
    </message>
</context>
<context>
    <name>quorvex::HistoryPlot</name>
    <message>
        <source>Delay of a reply</source>
        <translation>应答的延迟</translation>
    </message>
    <message>
        <source>Lost request</source>
        <translation>丢失的请求</translation>
    </message>
    <message>
        <source>Smallest to largest delay</source>
        <translation>最小至最大延迟</translation>
    </message>
    <message>
        <source>Median, nothing lost</source>
        <translation>中位数，无丢包</translation>
    </message>
    <message>
        <source>up to 5% lost</source>
        <translation>丢包不超过 5%</translation>
    </message>
    <message>
        <source>up to 20% lost</source>
        <translation>丢包不超过 20%</translation>
    </message>
    <message>
        <source>more lost</source>
        <translation>丢包更多</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>无应答</translation>
    </message>
    <message>
        <source>Nothing recorded in this range yet</source>
        <translation>此时间范围内尚无记录</translation>
    </message>
</context>
<context>
    <name>quorvex::HistoryWindow</name>
    <message>
        <source>%1 - History</source>
        <translation>%1 - 历史记录</translation>
    </message>
    <message>
        <source>Range:</source>
        <translation>时间范围：</translation>
    </message>
    <message>
        <source>&amp;10 minutes</source>
        <translation>10 分钟(&amp;1)</translation>
    </message>
    <message>
        <source>Every request of the last 10 minutes</source>
        <translation>最近 10 分钟内的每个请求</translation>
    </message>
    <message>
        <source>&amp;3 hours</source>
        <translation>3 小时(&amp;3)</translation>
    </message>
    <message>
        <source>One-minute summaries of the last 3 hours: smallest to largest delay, median, loss</source>
        <translation>最近 3 小时的每分钟汇总：最小至最大延迟、中位数、丢包</translation>
    </message>
    <message>
        <source>&amp;24 hours</source>
        <translation>24 小时(&amp;2)</translation>
    </message>
    <message>
        <source>Five-minute summaries of the last 24 hours: smallest to largest delay, median, loss</source>
        <translation>最近 24 小时的每 5 分钟汇总：最小至最大延迟、中位数、丢包</translation>
    </message>
    <message>
        <source>Delay over time</source>
        <translation>延迟随时间变化</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>近期</translation>
    </message>
    <message>
        <source>Loss</source>
        <translation>丢包率</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>平均</translation>
    </message>
    <message>
        <source>Last minute</source>
        <translation>最近 1 分钟</translation>
    </message>
    <message>
        <source>Last 10 minutes</source>
        <translation>最近 10 分钟</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>最近 1 小时</translation>
    </message>
    <message>
        <source>Since start</source>
        <translation>启动以来</translation>
    </message>
    <message>
        <source>Smallest</source>
        <translation>最小</translation>
    </message>
    <message>
        <source>Largest</source>
        <translation>最大</translation>
    </message>
    <message>
        <source>Standard deviation</source>
        <translation>标准差</translation>
    </message>
    <message>
        <source>Jitter</source>
        <translation>抖动</translation>
    </message>
    <message>
        <source>Share of the requests sent in the last minute that got no reply</source>
        <translation>最近 1 分钟内发出的请求中未获应答的比例</translation>
    </message>
    <message>
        <source>Mean round-trip delay of the replies to the requests of the last minute</source>
        <translation>最近 1 分钟内发出的请求所获应答的平均往返延迟</translation>
    </message>
    <message>
        <source>Share of the requests sent in the last 10 minutes that got no reply</source>
        <translation>最近 10 分钟内发出的请求中未获应答的比例</translation>
    </message>
    <message>
        <source>Mean round-trip delay of the replies to the requests of the last 10 minutes</source>
        <translation>最近 10 分钟内发出的请求所获应答的平均往返延迟</translation>
    </message>
    <message>
        <source>Share of the requests sent in the last hour that got no reply</source>
        <translation>最近 1 小时内发出的请求中未获应答的比例</translation>
    </message>
    <message>
        <source>Mean round-trip delay of the replies to the requests of the last hour</source>
        <translation>最近 1 小时内发出的请求所获应答的平均往返延迟</translation>
    </message>
    <message>
        <source>Mean round-trip delay of every reply since Quorvex started</source>
        <translation>Quorvex 启动以来所有应答的平均往返延迟</translation>
    </message>
    <message>
        <source>Smallest round-trip delay since Quorvex started</source>
        <translation>Quorvex 启动以来的最小往返延迟</translation>
    </message>
    <message>
        <source>Largest round-trip delay since Quorvex started</source>
        <translation>Quorvex 启动以来的最大往返延迟</translation>
    </message>
    <message>
        <source>Standard deviation of the round-trip delays since Quorvex started</source>
        <translation>Quorvex 启动以来往返延迟的标准差</translation>
    </message>
    <message>
        <source>Mean difference between the delays of consecutive replies since Quorvex started</source>
        <translation>Quorvex 启动以来相邻两次应答的延迟之差的平均值</translation>
    </message>
    <message>
        <source>Outages, newest first</source>
        <translation>中断（最新的在前）</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>End</source>
        <translation>结束</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>时长</translation>
    </message>
    <message>
        <source>Outages</source>
        <translation>中断</translation>
    </message>
    <message>
        <source>Times the target stopped answering, newest first: 3 requests lost in a row or a failed lookup begin one, the next reply ends it</source>
        <translation>目标停止应答的时段，最新的在前：连续丢失 3 个请求或域名解析失败时开始，下一次应答时结束</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>关闭(&amp;C)</translation>
    </message>
    <message>
        <source>Closes this history window</source>
        <translation>关闭此历史记录窗口</translation>
    </message>
    <message>
        <source>The last 10 minutes</source>
        <translation>最近 10 分钟</translation>
    </message>
    <message>
        <source>The last 3 hours</source>
        <translation>最近 3 小时</translation>
    </message>
    <message>
        <source>The last 24 hours</source>
        <translation>最近 24 小时</translation>
    </message>
    <message>
        <source>%1: nothing recorded yet</source>
        <translation>%1：尚无记录</translation>
    </message>
    <message>
        <source>%1: %2 requests, all lost</source>
        <translation>%1：%2 个请求，全部丢失</translation>
    </message>
    <message>
        <source>%1: %2 requests, %3 lost, delays from %4 to %5</source>
        <translation>%1：%2 个请求，丢失 %3 个，延迟从 %4 到 %5</translation>
    </message>
    <message>
        <source>Loss over the last minute</source>
        <translation>最近 1 分钟的丢包率</translation>
    </message>
    <message>
        <source>Mean delay over the last minute</source>
        <translation>最近 1 分钟的平均延迟</translation>
    </message>
    <message>
        <source>Loss over the last 10 minutes</source>
        <translation>最近 10 分钟的丢包率</translation>
    </message>
    <message>
        <source>Mean delay over the last 10 minutes</source>
        <translation>最近 10 分钟的平均延迟</translation>
    </message>
    <message>
        <source>Loss over the last hour</source>
        <translation>最近 1 小时的丢包率</translation>
    </message>
    <message>
        <source>Mean delay over the last hour</source>
        <translation>最近 1 小时的平均延迟</translation>
    </message>
    <message>
        <source>Mean delay since start</source>
        <translation>启动以来的平均延迟</translation>
    </message>
    <message>
        <source>Smallest delay since start</source>
        <translation>启动以来的最小延迟</translation>
    </message>
    <message>
        <source>Largest delay since start</source>
        <translation>启动以来的最大延迟</translation>
    </message>
    <message>
        <source>Standard deviation of the delay since start</source>
        <translation>启动以来延迟的标准差</translation>
    </message>
    <message>
        <source>Jitter since start</source>
        <translation>启动以来的抖动</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>ongoing</source>
        <translation>进行中</translation>
    </message>
    <message>
        <source>The target, as written in the target list</source>
        <translation>目标，与目标列表中的写法相同</translation>
    </message>
</context>
<context>
    <name>quorvex::OutageNotice</name>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 and %2 more</source>
        <translation>%1 等，另有 %2 个</translation>
    </message>
    <message>
        <source>%1 is down</source>
        <translation>%1 已中断</translation>
    </message>
    <message>
        <source>Down since %1.</source>
        <translation>自 %1 起中断。</translation>
    </message>
    <message>
        <source>%1 is back up</source>
        <translation>%1 已恢复</translation>
    </message>
    <message>
        <source>Back after %1 down.</source>
        <translation>中断 %1 后恢复。</translation>
    </message>
    <message>
        <source>Back up since %1.</source>
        <translation>自 %1 起恢复。</translation>
    </message>
    <message>
        <source>%1 targets went down</source>
        <translation>%1 个目标中断</translation>
    </message>
    <message>
        <source>%1 targets came back up</source>
        <translation>%1 个目标恢复</translation>
    </message>
    <message>
        <source>%1 down, %2 back up</source>
        <translation>%1 个中断，%2 个恢复</translation>
    </message>
    <message>
        <source>Down: %1</source>
        <translation>中断：%1</translation>
    </message>
    <message>
        <source>Back up: %1</source>
        <translation>恢复：%1</translation>
    </message>
    <message>
        <source>Still down: %1</source>
        <translation>仍中断：%1</translation>
    </message>
</context>
<context>
    <name>quorvex::ProbeStatus</name>
    <message>
        <source>looking the name up</source>
        <translation>正在解析该名称</translation>
    </message>
    <message>
        <source>lookup failed: %1; trying again every %2 s</source>
        <translation>解析失败：%1；每 %2 秒重试一次</translation>
    </message>
    <message>
        <source>%1; trying again every %2 s</source>
        <translation>%1；每 %2 秒重试一次</translation>
    </message>
    <message>
        <source>no IPv6 route to the address</source>
        <translation>没有到该地址的 IPv6 路由</translation>
    </message>
    <message>
        <source>network is unreachable</source>
        <translation>网络不可达</translation>
    </message>
    <message>
        <source>no route to host</source>
        <translation>没有到主机的路由</translation>
    </message>
    <message>
        <source>no such network interface (the address&apos;s zone)</source>
        <translation>没有该网络接口（地址的区域）</translation>
    </message>
    <message>
        <source>no IPv6 on this system</source>
        <translation>本系统没有 IPv6</translation>
    </message>
    <message>
        <source>moved at %1: %2 -&gt; %3</source>
        <extracomment>A host name, looked up again, named another address: when, the old and the new address.</extracomment>
        <translation>于 %1 变更：%2 -&gt; %3</translation>
    </message>
    <message>
        <source>IPv6 is switched off on this system</source>
        <translation>本系统已关闭 IPv6</translation>
    </message>
    <message>
        <source>no local address to send from</source>
        <translation>没有可用于发送的本地地址</translation>
    </message>
</context>
<context>
    <name>quorvex::ProbeTableModel</name>
    <message>
        <source>Host</source>
        <translation>IP或域名</translation>
    </message>
    <message>
        <source>Average delay</source>
        <translation>平均延迟</translation>
    </message>
    <message>
        <source>Current delay</source>
        <translation>当前延迟</translation>
    </message>
    <message>
        <source>Loss rate</source>
        <translation>丢包率</translation>
    </message>
    <message>
        <source>The IP address or host name, as written in config.ini</source>
        <translation>IP 地址或域名，与 config.ini 中所写的相同</translation>
    </message>
    <message>
        <source>Average round-trip delay of all replies so far, in milliseconds</source>
        <translation>迄今所有回复的平均往返延迟，单位为毫秒</translation>
    </message>
    <message>
        <source>Round-trip delay of the latest reply, in milliseconds</source>
        <translation>最近一次回复的往返延迟，单位为毫秒</translation>
    </message>
    <message>
        <source>Share of echo requests that got no reply, in percent</source>
        <translation>未收到回复的回显请求所占的百分比</translation>
    </message>
    <message>
        <source>Highest delay</source>
        <translation>最大延迟</translation>
    </message>
    <message>
        <source>Lowest delay</source>
        <translation>最小延迟</translation>
    </message>
    <message>
        <source>Highest round-trip delay so far, in milliseconds</source>
        <translation>迄今最大的往返延迟，单位为毫秒</translation>
    </message>
    <message>
        <source>Lowest round-trip delay so far, in milliseconds</source>
        <translation>迄今最小的往返延迟，单位为毫秒</translation>
    </message>
</context>
<context>
    <name>quorvex::SessionBus</name>
    <message>
        <source>Quorvex started with raised privileges and keeps its raw ICMP sockets open, so it takes no messages from the session bus beside them. Where ICMP datagram sockets are open to you (net.ipv4.ping_group_range), Quorvex needs no privilege and shows notifications.</source>
        <translation>Quorvex 以提升的权限启动，并保持其原始 ICMP 套接字打开，因此不在这些套接字旁接收会话总线的任何消息。在 ICMP 数据报套接字对你开放的系统上（net.ipv4.ping_group_range），Quorvex 无需任何权限，并会显示通知。</translation>
    </message>
    <message>
        <source>there is no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and XDG_RUNTIME_DIR holds no bus socket</source>
        <translation>没有会话总线：未设置 DBUS_SESSION_BUS_ADDRESS，XDG_RUNTIME_DIR 中也没有总线套接字</translation>
    </message>
    <message>
        <source>the session bus address %1 names no local socket (unix:path= or unix:abstract=)</source>
        <translation>会话总线地址 %1 未指明本地套接字（unix:path= 或 unix:abstract=）</translation>
    </message>
    <message>
        <source>cannot reach the session bus at %1: %2</source>
        <translation>无法访问位于 %1 的会话总线：%2</translation>
    </message>
    <message>
        <source>not a local socket</source>
        <translation>不是本地套接字</translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation>%1 秒内没有应答</translation>
    </message>
    <message>
        <source>it closed the connection</source>
        <translation>对方关闭了连接</translation>
    </message>
</context>
<context>
    <name>quorvex::StartupError</name>
    <message>
        <source>Quorvex cannot open an ICMP socket. This system lets your groups open no ICMP datagram socket (%1), and this program may open no raw ICMP socket (%2).

Either allow unprivileged ICMP, now and at every boot:

    sudo sysctl -w net.ipv4.ping_group_range=&quot;0 2147483647&quot;
    echo &apos;net.ipv4.ping_group_range = 0 2147483647&apos; | sudo tee %3

or grant the program the CAP_NET_RAW capability once:

    sudo setcap cap_net_raw=ep %4

or run Quorvex as root.</source>
        <translation>Quorvex 无法打开 ICMP 套接字。本系统不允许您所在的组打开 ICMP 数据报套接字（%1），本程序也不能打开原始 ICMP 套接字（%2）。

可以允许非特权 ICMP，立即生效并在每次开机时生效：

    sudo sysctl -w net.ipv4.ping_group_range=&quot;0 2147483647&quot;
    echo &apos;net.ipv4.ping_group_range = 0 2147483647&apos; | sudo tee %3

或者一次性授予本程序 CAP_NET_RAW 能力：

    sudo setcap cap_net_raw=ep %4

或者以 root 身份运行 Quorvex。</translation>
    </message>
    <message>
        <source>Quorvex cannot open a socket for every target of its list: %1.

Each target needs one open file; the limit is reached. List fewer targets, or raise the open-file limit (ulimit -n) before starting Quorvex.</source>
        <translation>Quorvex 无法为列表中的每个目标打开套接字：%1。

每个目标需要一个打开的文件，已达到上限。请减少目标数量，或在启动 Quorvex 之前提高打开文件数上限（ulimit -n）。</translation>
    </message>
    <message>
        <source>Quorvex cannot set up its network I/O: %1.</source>
        <translation>Quorvex 无法建立网络输入输出：%1。</translation>
    </message>
    <message>
        <source>Quorvex cannot start its worker thread: %1.</source>
        <translation>Quorvex 无法启动工作线程：%1。</translation>
    </message>
    <message>
        <source>Quorvex cannot start: %1.</source>
        <translation>Quorvex 无法启动：%1。</translation>
    </message>
    <message>
        <source>Quorvex cannot make its signal pipe: %1.

The open-file limit is reached. List fewer targets, or raise the open-file limit (ulimit -n) before starting Quorvex.</source>
        <translation>Quorvex 无法创建信号管道：%1。

已达到打开文件数上限。请减少目标数量，或在启动 Quorvex 之前提高打开文件数上限（ulimit -n）。</translation>
    </message>
    <message>
        <source>Quorvex cannot make its signal pipe: %1.</source>
        <translation>Quorvex 无法创建信号管道：%1。</translation>
    </message>
    <message>
        <source>Quorvex cannot serve metrics at %1.</source>
        <translation>Quorvex 无法在 %1 提供指标。</translation>
    </message>
</context>
<context>
    <name>quorvex::TerminalTable</name>
    <message>
        <source>1 min</source>
        <extracomment>Column title of the terminal view: the loss rate over the last minute. It stands right of the column &quot;Loss&quot;, the loss of the whole run.</extracomment>
        <translation>1分钟</translation>
    </message>
    <message>
        <source>Recent</source>
        <extracomment>Column title of the terminal view: one character per recent request, newest at the right.</extracomment>
        <translation>最近</translation>
    </message>
</context>
<context>
    <name>quorvex::TerminalView</name>
    <message>
        <source>standard output</source>
        <translation>标准输出</translation>
    </message>
    <message>
        <source>descriptor %1</source>
        <translation>文件描述符 %1</translation>
    </message>
    <message>
        <source>Quorvex cannot write its table to %1: %2.</source>
        <translation>Quorvex 无法将表格写入%1：%2。</translation>
    </message>
</context>
</TS>
