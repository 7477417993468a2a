<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
  <context>
    <name>Tessaro</name>
    <message>
      <source>  SVN:</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source> s</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>%1 Site Connected</source>
      <translation>已连接 %1 个站点</translation>
    </message>
    <message>
      <source>%1 Sites Connected</source>
      <translation>已连接 %1 个站点</translation>
    </message>
    <message>
      <source>%1 failed, Failed SKT:%2</source>
      <translation>%1失败, 失败座子:%2</translation>
    </message>
    <message>
      <source>%1 failed, RtnCode:%2</source>
      <translation>%1失败, 返回码:%2</translation>
    </message>
    <message>
      <source>%1 of %2 programmers do not answer: see the log</source>
      <translation>%2 台编程器中有 %1 台无应答: 请查看日志</translation>
    </message>
    <message>
      <source>%1 of row %2</source>
      <translation>第 %2 行的%1</translation>
    </message>
    <message>
      <source>(0 means no stop)</source>
      <translation>(0 表示不停止)</translation>
    </message>
    <message>
      <source>(Only for two network adapters)</source>
      <translation>(仅用于双网卡)</translation>
    </message>
    <message>
      <source>(Zero means disabled)</source>
      <translation>(0 表示禁用)</translation>
    </message>
    <message>
      <source>, %1 Not Answering</source>
      <translation>, %1 个无应答</translation>
    </message>
    <message>
      <source>0x</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>0x%1</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>About Tessaro</source>
      <translation>关于 Tessaro</translation>
    </message>
    <message>
      <source>About Tessaro...</source>
      <translation>关于 Tessaro...</translation>
    </message>
    <message>
      <source>Absolute Value:</source>
      <translation>绝对值:</translation>
    </message>
    <message>
      <source>Adapter</source>
      <translation>适配器</translation>
    </message>
    <message>
      <source>Adapter %1 active</source>
      <translation>适配器 %1 已激活</translation>
    </message>
    <message>
      <source>Adapter Active All</source>
      <translation>全部激活适配器</translation>
    </message>
    <message>
      <source>Adapter Active Disable</source>
      <translation>禁用适配器激活</translation>
    </message>
    <message>
      <source>Adapter Active Enable</source>
      <translation>启用适配器激活</translation>
    </message>
    <message>
      <source>Adapter Active None</source>
      <translation>全部取消激活适配器</translation>
    </message>
    <message>
      <source>Adapter Counter...</source>
      <translation>适配器计数...</translation>
    </message>
    <message>
      <source>Adapter Information...</source>
      <translation>适配器信息...</translation>
    </message>
    <message>
      <source>Add</source>
      <translation>添加</translation>
    </message>
    <message>
      <source>All</source>
      <translation>全部</translation>
    </message>
    <message>
      <source>Ambrel</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Ambrel Setting</source>
      <translation>Ambrel 设置</translation>
    </message>
    <message>
      <source>Auto Machine</source>
      <translation>自动化设备</translation>
    </message>
    <message>
      <source>Auto Machine:</source>
      <translation>自动化设备:</translation>
    </message>
    <message>
      <source>Automatic</source>
      <translation>自动化</translation>
    </message>
    <message>
      <source>Automatic Device Enable</source>
      <translation>启用自动化设备</translation>
    </message>
    <message>
      <source>Automatic Enable</source>
      <translation>启用自动化</translation>
    </message>
    <message>
      <source>Automatic Protocal:</source>
      <translation>自动化协议:</translation>
    </message>
    <message>
      <source>Automatic Site Name</source>
      <translation>自动化站点名称</translation>
    </message>
    <message>
      <source>Bad status word from the programmer (%1 bytes)</source>
      <translation>编程器的状态字有误 (%1 字节)</translation>
    </message>
    <message>
      <source>Bar code table</source>
      <translation>条码表</translation>
    </message>
    <message>
      <source>BarCode</source>
      <translation>条码</translation>
    </message>
    <message>
      <source>Basic Setting</source>
      <translation>基本设置</translation>
    </message>
    <message>
      <source>Bigendian</source>
      <translation>大端</translation>
    </message>
    <message>
      <source>Blank Operation</source>
      <translation>查空操作</translation>
    </message>
    <message>
      <source>Broadcast Address</source>
      <translation>广播地址</translation>
    </message>
    <message>
      <source>Broadcast Address:</source>
      <translation>广播地址:</translation>
    </message>
    <message>
      <source>Browse</source>
      <translation>浏览</translation>
    </message>
    <message>
      <source>Buffer Setting</source>
      <translation>缓冲区设置</translation>
    </message>
    <message>
      <source>Buffer path</source>
      <translation>缓冲区路径</translation>
    </message>
    <message>
      <source>Buffer path:</source>
      <translation>缓冲区路径:</translation>
    </message>
    <message>
      <source>COM Port:</source>
      <translation>串口:</translation>
    </message>
    <message>
      <source>COM%1</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Cancel</source>
      <translation>取消</translation>
    </message>
    <message>
      <source>Checksum</source>
      <translation>校验和</translation>
    </message>
    <message>
      <source>Checksum Operation</source>
      <translation>校验和操作</translation>
    </message>
    <message>
      <source>Checksum:</source>
      <translation>校验和:</translation>
    </message>
    <message>
      <source>Chip Name:</source>
      <translation>芯片名称:</translation>
    </message>
    <message>
      <source>Client Connect Settings</source>
      <translation>客户端连接设置</translation>
    </message>
    <message>
      <source>Config...</source>
      <translation>配置...</translation>
    </message>
    <message>
      <source>Connect</source>
      <translation>连接</translation>
    </message>
    <message>
      <source>Count Limit</source>
      <translation>计数上限</translation>
    </message>
    <message>
      <source>Countdown Setting</source>
      <translation>倒计数设置</translation>
    </message>
    <message>
      <source>Countdown:</source>
      <translation>倒计数:</translation>
    </message>
    <message>
      <source>Counter of retry when the command do failed:</source>
      <translation>命令失败时的重试次数:</translation>
    </message>
    <message>
      <source>Create New Log When Project Load</source>
      <translation>加载工程时新建日志</translation>
    </message>
    <message>
      <source>Current:</source>
      <translation>当前:</translation>
    </message>
    <message>
      <source>Delay</source>
      <translation>延时</translation>
    </message>
    <message>
      <source>Delay before retry:</source>
      <translation>重试前延时:</translation>
    </message>
    <message>
      <source>Delay when failed:</source>
      <translation>失败后延时:</translation>
    </message>
    <message>
      <source>Delete</source>
      <translation>删除</translation>
    </message>
    <message>
      <source>Demo Enable</source>
      <translation>启用演示</translation>
    </message>
    <message>
      <source>Demo Mode</source>
      <translation>演示模式</translation>
    </message>
    <message>
      <source>DevType:</source>
      <translation>设备类型:</translation>
    </message>
    <message>
      <source>Device</source>
      <translation>设备</translation>
    </message>
    <message>
      <source>Device Information</source>
      <translation>设备信息</translation>
    </message>
    <message>
      <source>Device Path</source>
      <translation>设备路径</translation>
    </message>
    <message>
      <source>Device Path:</source>
      <translation>设备路径:</translation>
    </message>
    <message>
      <source>Device:</source>
      <translation>设备:</translation>
    </message>
    <message>
      <source>Disabled</source>
      <translation>禁用</translation>
    </message>
    <message>
      <source>Disconnect</source>
      <translation>断开</translation>
    </message>
    <message>
      <source>Don't allow to load the project</source>
      <translation>不允许加载该工程</translation>
    </message>
    <message>
      <source>Download Project Pass</source>
      <translation>下载工程成功</translation>
    </message>
    <message>
      <source>EProtocal Setting</source>
      <translation>EProtocal 设置</translation>
    </message>
    <message>
      <source>Electric Inspection For Remains</source>
      <translation>残留芯片电气检测</translation>
    </message>
    <message>
      <source>Enable</source>
      <translation>启用</translation>
    </message>
    <message>
      <source>Enable UID</source>
      <translation>启用 UID</translation>
    </message>
    <message>
      <source>Enable break-point file </source>
      <translation>启用断点文件 </translation>
    </message>
    <message>
      <source>Enable saving breakpoint</source>
      <translation>启用断点保存</translation>
    </message>
    <message>
      <source>End %1</source>
      <translation>%1结束</translation>
    </message>
    <message>
      <source>English</source>
      <translation>English</translation>
    </message>
    <message>
      <source>Erase</source>
      <translation>擦除</translation>
    </message>
    <message>
      <source>Erase Operation</source>
      <translation>擦除操作</translation>
    </message>
    <message>
      <source>Error sound file</source>
      <translation>失败提示音文件</translation>
    </message>
    <message>
      <source>Error sound file:</source>
      <translation>失败提示音文件:</translation>
    </message>
    <message>
      <source>Every site is ready</source>
      <translation>所有站点已就绪</translation>
    </message>
    <message>
      <source>Excel File(*.xlsx);;All Files(*)</source>
      <translation>Excel 文件(*.xlsx);;所有文件(*)</translation>
    </message>
    <message>
      <source>Excel MES</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Excel MES Setting</source>
      <translation>Excel MES 设置</translation>
    </message>
    <message>
      <source>Exit</source>
      <translation>退出</translation>
    </message>
    <message>
      <source>Extern File</source>
      <translation>外部文件</translation>
    </message>
    <message>
      <source>FProtocal Setting</source>
      <translation>FProtocal 设置</translation>
    </message>
    <message>
      <source>Factory Mode Protect...</source>
      <translation>工厂模式保护...</translation>
    </message>
    <message>
      <source>Factory Mode Unprotect...</source>
      <translation>解除工厂模式保护...</translation>
    </message>
    <message>
      <source>Fail:</source>
      <translation>失败:</translation>
    </message>
    <message>
      <source>File</source>
      <translation>文件</translation>
    </message>
    <message>
      <source>Files Imports</source>
      <translation>文件导入</translation>
    </message>
    <message>
      <source>Firmware Update...</source>
      <translation>固件升级...</translation>
    </message>
    <message>
      <source>GANG16 Adpater Active Setting</source>
      <translation>GANG16 适配器激活设置</translation>
    </message>
    <message>
      <source>Generate</source>
      <translation>生成</translation>
    </message>
    <message>
      <source>Get SER</source>
      <translation>获取 SER</translation>
    </message>
    <message>
      <source>Help</source>
      <translation>帮助</translation>
    </message>
    <message>
      <source>How to do when the project contains SN config</source>
      <translation>工程包含序列号配置时的处理方式</translation>
    </message>
    <message>
      <source>Html</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>IP Address</source>
      <translation>IP 地址</translation>
    </message>
    <message>
      <source>IP Address:</source>
      <translation>IP 地址:</translation>
    </message>
    <message>
      <source>Index to Program:</source>
      <translation>待烧录序号:</translation>
    </message>
    <message>
      <source>Init Failed, Please Check</source>
      <translation>初始化失败，请检查</translation>
    </message>
    <message>
      <source>Init Site Environment</source>
      <translation>初始化站点环境</translation>
    </message>
    <message>
      <source>Interval</source>
      <translation>间隔</translation>
    </message>
    <message>
      <source>Jobs</source>
      <translation>作业</translation>
    </message>
    <message>
      <source>KProtocal Setting</source>
      <translation>KProtocal 设置</translation>
    </message>
    <message>
      <source>KestroPath:</source>
      <translation>Kestro 路径:</translation>
    </message>
    <message>
      <source>Language</source>
      <translation>语言</translation>
    </message>
    <message>
      <source>Language had been changed, The software should be restarted.</source>
      <translation>语言已更改，需要重启软件。</translation>
    </message>
    <message>
      <source>Limit:</source>
      <translation>上限:</translation>
    </message>
    <message>
      <source>Load</source>
      <translation>加载</translation>
    </message>
    <message>
      <source>Load Mes Settings Failed</source>
      <translation>加载 MES 设置失败</translation>
    </message>
    <message>
      <source>Log &amp;&amp; Buffer</source>
      <translation>日志与缓冲区</translation>
    </message>
    <message>
      <source>Log Filter</source>
      <translation>日志过滤</translation>
    </message>
    <message>
      <source>Log Filter...</source>
      <translation>日志过滤...</translation>
    </message>
    <message>
      <source>Log Setting</source>
      <translation>日志设置</translation>
    </message>
    <message>
      <source>Log keep time:</source>
      <translation>日志保留时间:</translation>
    </message>
    <message>
      <source>Log path</source>
      <translation>日志路径</translation>
    </message>
    <message>
      <source>Log path:</source>
      <translation>日志路径:</translation>
    </message>
    <message>
      <source>LoginName</source>
      <translation>登录名</translation>
    </message>
    <message>
      <source>Loop until error is clear</source>
      <translation>循环直到错误清除</translation>
    </message>
    <message>
      <source>LoopReport</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>MBytes</source>
      <translation>MB</translation>
    </message>
    <message>
      <source>MES</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>MES Enable</source>
      <translation>启用 MES</translation>
    </message>
    <message>
      <source>MES first execute:</source>
      <translation>MES 优先执行:</translation>
    </message>
    <message>
      <source>Manager...</source>
      <translation>站点管理...</translation>
    </message>
    <message>
      <source>Manufacturer</source>
      <translation>厂商</translation>
    </message>
    <message>
      <source>Manufacturer:</source>
      <translation>厂商:</translation>
    </message>
    <message>
      <source>Max log file size:</source>
      <translation>日志文件最大大小:</translation>
    </message>
    <message>
      <source>Mode One(No Program)</source>
      <translation>模式一(不烧录)</translation>
    </message>
    <message>
      <source>Mode Two(Program)</source>
      <translation>模式二(烧录)</translation>
    </message>
    <message>
      <source>No MES information window for this MES</source>
      <translation>此 MES 没有信息窗口</translation>
    </message>
    <message>
      <source>No Swap</source>
      <translation>不交换</translation>
    </message>
    <message>
      <source>No other settings needed</source>
      <translation>无需其他设置</translation>
    </message>
    <message>
      <source>No row added: %1</source>
      <translation>未添加行: %1</translation>
    </message>
    <message>
      <source>Norvane SN Information (*)</source>
      <translation>Norvane 序列号信息 (*)</translation>
    </message>
    <message>
      <source>Not every site is ready (%1): see the log</source>
      <translation>并非所有站点都已就绪 (%1): 请查看日志</translation>
    </message>
    <message>
      <source>Notice: After Modify Any Of These Option ,Please Reload Project Manually</source>
      <translation>注意: 修改以下任一选项后，请手动重新加载工程</translation>
    </message>
    <message>
      <source>Notify</source>
      <translation>提示</translation>
    </message>
    <message>
      <source>Notify Enable When the Current Count is larger than the Setting</source>
      <translation>当前计数超过设定值时提示</translation>
    </message>
    <message>
      <source>Notify Setting</source>
      <translation>提示设置</translation>
    </message>
    <message>
      <source>OK</source>
      <translation>确定</translation>
    </message>
    <message>
      <source>Ok</source>
      <translation>确定</translation>
    </message>
    <message>
      <source>Open Project...</source>
      <translation>打开工程...</translation>
    </message>
    <message>
      <source>Operation Information</source>
      <translation>操作信息</translation>
    </message>
    <message>
      <source>Option...</source>
      <translation>选项...</translation>
    </message>
    <message>
      <source>PC Device Manager...</source>
      <translation>PC 设备管理器...</translation>
    </message>
    <message>
      <source>Package</source>
      <translation>封装</translation>
    </message>
    <message>
      <source>Pass sound file</source>
      <translation>成功提示音文件</translation>
    </message>
    <message>
      <source>Pass sound file:</source>
      <translation>成功提示音文件:</translation>
    </message>
    <message>
      <source>Pass:</source>
      <translation>成功:</translation>
    </message>
    <message>
      <source>Password</source>
      <translation>密码</translation>
    </message>
    <message>
      <source>Password:</source>
      <translation>密码:</translation>
    </message>
    <message>
      <source>Percent Value:</source>
      <translation>百分比:</translation>
    </message>
    <message>
      <source>Please choose the default programming type.</source>
      <translation>请选择默认的烧录类型。</translation>
    </message>
    <message>
      <source>Please enter a port number from 0 to %1.</source>
      <translation>请输入 0 到 %1 之间的端口号。</translation>
    </message>
    <message>
      <source>Please enter an integer between 0 and 100.</source>
      <translation>请输入 0 到 100 之间的整数。</translation>
    </message>
    <message>
      <source>Please enter an integer.</source>
      <translation>请输入整数。</translation>
    </message>
    <message>
      <source>Please select Prog path</source>
      <translation>请选择烧录路径</translation>
    </message>
    <message>
      <source>Please select buffer create path</source>
      <translation>请选择缓冲区创建路径</translation>
    </message>
    <message>
      <source>Please select log path</source>
      <translation>请选择日志路径</translation>
    </message>
    <message>
      <source>Please select project path</source>
      <translation>请选择工程路径</translation>
    </message>
    <message>
      <source>Port</source>
      <translation>端口</translation>
    </message>
    <message>
      <source>Port:</source>
      <translation>端口:</translation>
    </message>
    <message>
      <source>Preparing %v of %m</source>
      <translation>正在准备 %v / %m</translation>
    </message>
    <message>
      <source>Preparing the sites (project download)...</source>
      <translation>正在准备站点(下载工程)...</translation>
    </message>
    <message>
      <source>Print Enable</source>
      <translation>启用打印</translation>
    </message>
    <message>
      <source>Program</source>
      <translation>烧录</translation>
    </message>
    <message>
      <source>Program Operation</source>
      <translation>烧录操作</translation>
    </message>
    <message>
      <source>Programmer Project(*.kxp)</source>
      <translation>烧录工程(*.kxp)</translation>
    </message>
    <message>
      <source>ProjPath</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Project</source>
      <translation>工程</translation>
    </message>
    <message>
      <source>Project path</source>
      <translation>工程路径</translation>
    </message>
    <message>
      <source>Project:</source>
      <translation>工程:</translation>
    </message>
    <message>
      <source>Protocal Negotiation</source>
      <translation>协议协商</translation>
    </message>
    <message>
      <source>Query</source>
      <translation>查询</translation>
    </message>
    <message>
      <source>Read Operation</source>
      <translation>读取操作</translation>
    </message>
    <message>
      <source>Report Format Setting</source>
      <translation>报告格式设置</translation>
    </message>
    <message>
      <source>Reporter...</source>
      <translation>报告...</translation>
    </message>
    <message>
      <source>Reset Counter</source>
      <translation>计数清零</translation>
    </message>
    <message>
      <source>Restart Software</source>
      <translation>重启软件</translation>
    </message>
    <message>
      <source>Retry Counter:</source>
      <translation>重试次数:</translation>
    </message>
    <message>
      <source>SDCard Test</source>
      <translation>SD 卡测试</translation>
    </message>
    <message>
      <source>SKT%1 SN: %2</source>
      <translation>SKT%1 序列号: %2</translation>
    </message>
    <message>
      <source>SN Config File (*.snc)</source>
      <translation>序列号配置文件 (*.snc)</translation>
    </message>
    <message>
      <source>SN Config Save</source>
      <translation>序列号配置保存</translation>
    </message>
    <message>
      <source>SN Configure File (*.ser)</source>
      <translation>序列号配置文件 (*.ser)</translation>
    </message>
    <message>
      <source>SN Generator:</source>
      <translation>序列号生成器:</translation>
    </message>
    <message>
      <source>SN Group:</source>
      <translation>序列号组:</translation>
    </message>
    <message>
      <source>SN Index:</source>
      <translation>序列号序号:</translation>
    </message>
    <message>
      <source>SN Mode</source>
      <translation>序列号模式</translation>
    </message>
    <message>
      <source>SN Queried</source>
      <translation>已查询序列号</translation>
    </message>
    <message>
      <source>SN Query</source>
      <translation>序列号查询</translation>
    </message>
    <message>
      <source>SN Setting</source>
      <translation>序列号设置</translation>
    </message>
    <message>
      <source>SN mode information save in:</source>
      <translation>序列号模式信息保存于:</translation>
    </message>
    <message>
      <source>SNDB</source>
      <translation>序列号库</translation>
    </message>
    <message>
      <source>SNDB Save</source>
      <translation>序列号库保存</translation>
    </message>
    <message>
      <source>SNServer Address:</source>
      <translation>序列号服务器地址:</translation>
    </message>
    <message>
      <source>SNServer Port:</source>
      <translation>序列号服务器端口:</translation>
    </message>
    <message>
      <source>SProtocal Settings</source>
      <translation>SProtocal 设置</translation>
    </message>
    <message>
      <source>Sales: %1</source>
      <translation>销售: %1</translation>
    </message>
    <message>
      <source>Save</source>
      <translation>保存</translation>
    </message>
    <message>
      <source>Save Adapter Information Automatically When APP Quit Or Project Changed</source>
      <translation>退出程序或切换工程时自动保存适配器信息</translation>
    </message>
    <message>
      <source>Save Mes Settings Failed</source>
      <translation>保存 MES 设置失败</translation>
    </message>
    <message>
      <source>Save Report Automatically When APP Quit Or Project Changed</source>
      <translation>退出程序或切换工程时自动保存报告</translation>
    </message>
    <message>
      <source>Save Report In Alone File</source>
      <translation>报告保存为单独文件</translation>
    </message>
    <message>
      <source>Save Veltra Settings Failed</source>
      <translation>保存 Veltra 设置失败</translation>
    </message>
    <message>
      <source>Save in current project</source>
      <translation>保存在当前工程</translation>
    </message>
    <message>
      <source>Save in extern file</source>
      <translation>保存在外部文件</translation>
    </message>
    <message>
      <source>Save setting failed</source>
      <translation>保存设置失败</translation>
    </message>
    <message>
      <source>Scan Setting</source>
      <translation>扫描设置</translation>
    </message>
    <message>
      <source>Scan and connect the sites automatically </source>
      <translation>自动扫描并连接站点 </translation>
    </message>
    <message>
      <source>Scan and connect the sites automatically when the applicaiton started</source>
      <translation>程序启动时自动扫描并连接站点</translation>
    </message>
    <message>
      <source>Scan the sites which are connected via ethernet</source>
      <translation>扫描通过网口连接的站点</translation>
    </message>
    <message>
      <source>Scan the sites which are connected via usb</source>
      <translation>扫描通过 USB 连接的站点</translation>
    </message>
    <message>
      <source>Serial Number</source>
      <translation>序列号</translation>
    </message>
    <message>
      <source>Serial Number Config</source>
      <translation>序列号配置</translation>
    </message>
    <message>
      <source>Serial Number...</source>
      <translation>序列号...</translation>
    </message>
    <message>
      <source>Server</source>
      <translation>服务器</translation>
    </message>
    <message>
      <source>Set Countdown</source>
      <translation>设置倒计数</translation>
    </message>
    <message>
      <source>Setting</source>
      <translation>设置</translation>
    </message>
    <message>
      <source>Settings</source>
      <translation>设置</translation>
    </message>
    <message>
      <source>Show Sequence</source>
      <translation>显示序号</translation>
    </message>
    <message>
      <source>Show Status</source>
      <translation>显示状态</translation>
    </message>
    <message>
      <source>Site Alias</source>
      <translation>站点别名</translation>
    </message>
    <message>
      <source>Site Manager</source>
      <translation>站点管理</translation>
    </message>
    <message>
      <source>Site Map</source>
      <translation>站点映射</translation>
    </message>
    <message>
      <source>Site:</source>
      <translation>站点:</translation>
    </message>
    <message>
      <source>Sites</source>
      <translation>站点</translation>
    </message>
    <message>
      <source>SoftCode</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Software code table</source>
      <translation>软件编码表</translation>
    </message>
    <message>
      <source>Sound</source>
      <translation>声音</translation>
    </message>
    <message>
      <source>Sound Enable</source>
      <translation>启用声音</translation>
    </message>
    <message>
      <source>Sound Setting</source>
      <translation>声音设置</translation>
    </message>
    <message>
      <source>Standard MES</source>
      <translation>标准 MES</translation>
    </message>
    <message>
      <source>Standard MES Setting</source>
      <translation>标准 MES 设置</translation>
    </message>
    <message>
      <source>Start</source>
      <translation>开始</translation>
    </message>
    <message>
      <source>Start Count</source>
      <translation>起始计数</translation>
    </message>
    <message>
      <source>Start Index:</source>
      <translation>起始序号:</translation>
    </message>
    <message>
      <source>Start Value:</source>
      <translation>起始值:</translation>
    </message>
    <message>
      <source>Stop When Failed</source>
      <translation>失败时停止</translation>
    </message>
    <message>
      <source>Stop the site when failure occurs continuously</source>
      <translation>连续失败时停止该站点</translation>
    </message>
    <message>
      <source>SubDir</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Support: %1</source>
      <translation>技术支持: %1</translation>
    </message>
    <message>
      <source>Swap Byte:</source>
      <translation>字节交换:</translation>
    </message>
    <message>
      <source>TestLoop</source>
      <translation>循环测试</translation>
    </message>
    <message>
      <source>TestLoop Setting</source>
      <translation>循环测试设置</translation>
    </message>
    <message>
      <source>The Veltra settings window is not available in this version</source>
      <translation>此版本不提供 Veltra 设置窗口</translation>
    </message>
    <message>
      <source>The programmer does not answer (%1)</source>
      <translation>编程器无应答 (%1)</translation>
    </message>
    <message>
      <source>The serial device of a USB-serial line; empty: the COM port above</source>
      <translation>USB 转串口的设备; 为空时使用上面的串口</translation>
    </message>
    <message>
      <source>The system's device manager is not available on this platform</source>
      <translation>此平台不提供系统设备管理器</translation>
    </message>
    <message>
      <source>There is no setting to do</source>
      <translation>没有需要设置的项</translation>
    </message>
    <message>
      <source>Time:</source>
      <translation>时间:</translation>
    </message>
    <message>
      <source>Timeout :</source>
      <translation>超时:</translation>
    </message>
    <message>
      <source>Total Number:</source>
      <translation>总数:</translation>
    </message>
    <message>
      <source>Total:</source>
      <translation>总数:</translation>
    </message>
    <message>
      <source>Transfer the SN config in the project to a SNC file,  And load it</source>
      <translation>将工程中的序列号配置转存为 SNC 文件并加载</translation>
    </message>
    <message>
      <source>TryWhenFailed</source>
      <translation>失败重试</translation>
    </message>
    <message>
      <source>Type</source>
      <translation>类型</translation>
    </message>
    <message>
      <source>UID Log</source>
      <translation>UID 日志</translation>
    </message>
    <message>
      <source>UID Log Setting</source>
      <translation>UID 日志设置</translation>
    </message>
    <message>
      <source>Use Absolute Value</source>
      <translation>使用绝对值</translation>
    </message>
    <message>
      <source>Use SN config in the project</source>
      <translation>使用工程中的序列号配置</translation>
    </message>
    <message>
      <source>Utilities</source>
      <translation>工具</translation>
    </message>
    <message>
      <source>Veltra</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Veltra Setting</source>
      <translation>Veltra 设置</translation>
    </message>
    <message>
      <source>Verify</source>
      <translation>校验</translation>
    </message>
    <message>
      <source>Verify Factory Mode Password</source>
      <translation>验证工厂模式密码</translation>
    </message>
    <message>
      <source>Verify Operation</source>
      <translation>校验操作</translation>
    </message>
    <message>
      <source>Verify Project Password</source>
      <translation>验证工程密码</translation>
    </message>
    <message>
      <source>Wav File(*.wav)</source>
      <translation>Wav 文件(*.wav)</translation>
    </message>
    <message>
      <source>Web Site: %1</source>
      <translation>网站: %1</translation>
    </message>
    <message>
      <source>Word Address</source>
      <translation>字地址</translation>
    </message>
    <message>
      <source>Yield:</source>
      <translation>良率:</translation>
    </message>
  </context>
</TS>
