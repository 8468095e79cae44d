<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>BaseAddressDialog</name>
    <message>
        <source>%1 是原始二进制映像。请输入它第一个字节的地址 (0x 开头为十六进制):</source>
        <translation>%1 is a raw binary image. Address of its first byte (0x for hex):</translation>
    </message>
    <message>
        <source>地址无效: %1 (应为 0 到 0xFFFFFFFF 之间的数)</source>
        <translation>Not an address: %1 (a number from 0 to 0xFFFFFFFF)</translation>
    </message>
</context>
<context>
    <name>OptionTexts</name>
    <message>
        <source>%1用作IO</source>
        <translation>%1 as IO</translation>
    </message>
</context>
<context>
    <name>SimulatorStateFile</name>
    <message>
        <source>虚拟烧录器的数据无法保存到文件:
%1
%2

数据仍保留在本次运行的虚拟烧录器中，下次数据改变时会再次保存。</source>
        <translation>The virtual programmer&apos;s data cannot be saved to the file:
%1
%2

The data stay in this run&apos;s virtual programmer and are saved again at the next change.</translation>
    </message>
    <message>
        <source>虚拟烧录器的数据文件无法读取:
%1
%2

程序不会改写这个文件。</source>
        <translation>The virtual programmer&apos;s data file cannot be read:
%1
%2

The program leaves this file unchanged.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>器件型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>校验码</source>
        <translation>Sum</translation>
    </message>
    <message>
        <source>成功编程次数</source>
        <translation>Passed</translation>
    </message>
    <message>
        <source>失败编程次数</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>空检验</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>擦除</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>编程</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>自动编程</source>
        <translation>Auto program</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Read chip</source>
        <translation>Read chip</translation>
    </message>
    <message>
        <source>Read cach</source>
        <translation>Cache</translation>
    </message>
    <message>
        <source>编程配置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>UserOption</source>
        <translation>User option</translation>
    </message>
    <message>
        <source>擦除存储</source>
        <translation>Erase all</translation>
    </message>
    <message>
        <source>校正内部8M</source>
        <translation>Calibrate 8M</translation>
    </message>
    <message>
        <source>校正内部20M</source>
        <translation>Calibrate 20M</translation>
    </message>
    <message>
        <source>自定义校正</source>
        <translation>Custom calibration</translation>
    </message>
    <message>
        <source>取消校正</source>
        <translation>Cancel calibration</translation>
    </message>
    <message>
        <source>內振校正</source>
        <translation>Calibrate</translation>
    </message>
    <message>
        <source>读校验码</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <source>读EEPROM</source>
        <translation>Read EEP</translation>
    </message>
    <message>
        <source>EEP地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>写EEPROM</source>
        <translation>Write EEP</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>文件无法读取: %1</source>
        <translation>Cannot read the file: %1</translation>
    </message>
    <message>
        <source>文件格式出错! %1</source>
        <translation>File format error! %1</translation>
    </message>
    <message>
        <source>保存文件错误! %1</source>
        <translation>Cannot save the file! %1</translation>
    </message>
    <message>
        <source>导入文件</source>
        <comment>caption of the file box</comment>
        <translation>File</translation>
    </message>
    <message>
        <source>导入文件</source>
        <comment>button</comment>
        <translation>Import</translation>
    </message>
</context>
<context>
    <name>ConfigWindow</name>
    <message>
        <source>MCU 配置选项</source>
        <translation>MCU configuration</translation>
    </message>
    <message>
        <source>器件型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>ROM大小</source>
        <translation>ROM size</translation>
    </message>
    <message>
        <source>芯片电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>文件视窗</source>
        <translation>File view</translation>
    </message>
    <message>
        <source>上一页</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一页</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>合并</source>
        <translation>Merge</translation>
    </message>
    <message>
        <source>合并文件</source>
        <translation>Merge file</translation>
    </message>
    <message>
        <source>文件信息</source>
        <translation>File information</translation>
    </message>
    <message>
        <source>起始地址</source>
        <translation>Start address</translation>
    </message>
    <message>
        <source>终止地址</source>
        <translation>End address</translation>
    </message>
    <message>
        <source>校验和</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <source>用户选项</source>
        <translation>User options</translation>
    </message>
    <message>
        <source>读保护</source>
        <translation>Read protect</translation>
    </message>
    <message>
        <source>DEBUG保护</source>
        <translation>Debug lock</translation>
    </message>
    <message>
        <source>Hard Lock</source>
        <translation>Hard Lock</translation>
    </message>
    <message>
        <source>DataFlash</source>
        <translation>DataFlash</translation>
    </message>
    <message>
        <source>PC0.1用作IO</source>
        <translation>PC0.1 as IO</translation>
    </message>
    <message>
        <source>SWD默认</source>
        <translation>SWD default</translation>
    </message>
    <message>
        <source>SWD为PA0.1/2</source>
        <translation>SWD: PA0.1/2</translation>
    </message>
    <message>
        <source>副晶振500K</source>
        <translation>Sub-osc 500k</translation>
    </message>
    <message>
        <source>副晶振3M</source>
        <translation>Sub-osc 3M</translation>
    </message>
    <message>
        <source>禁止WDT</source>
        <translation>Disable WDT</translation>
    </message>
    <message>
        <source>编程选项</source>
        <translation>Programming options</translation>
    </message>
    <message>
        <source>编程器密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>用户信息代码</source>
        <translation>User code</translation>
    </message>
    <message>
        <source>滚动</source>
        <translation>Rolling</translation>
    </message>
    <message>
        <source>16进制</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>文件不加密</source>
        <translation>Unencrypted</translation>
    </message>
    <message>
        <source>自动编程设定</source>
        <translation>Auto program steps</translation>
    </message>
    <message>
        <source>空校验</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>擦除</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>user option</source>
        <translation>user option</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>导出量产文件</source>
        <translation>Export production file</translation>
    </message>
    <message>
        <source>选择空校验之后，编程过的芯片将无法编程!</source>
        <translation>With blank check on, a chip that was programmed before cannot be programmed again!</translation>
    </message>
    <message>
        <source>该应用只有在固件版本2.10以上,PC软件版本2.4以上才支持!</source>
        <translation>This needs programmer firmware 2.10 or later and PC software 2.4 or later!</translation>
    </message>
    <message>
        <source>输出合并文件</source>
        <translation>Export merged file</translation>
    </message>
    <message>
        <source>请打开文件!</source>
        <translation>Please open a file first!</translation>
    </message>
    <message>
        <source>用户信息代码出错!</source>
        <translation>User code error!</translation>
    </message>
    <message>
        <source>保存文件错误!</source>
        <translation>Cannot save the file!</translation>
    </message>
    <message>
        <source>文件长度不对!</source>
        <translation>Wrong file length!</translation>
    </message>
    <message>
        <source>文件读取错误!</source>
        <translation>Cannot read the file!</translation>
    </message>
    <message>
        <source>量产文件生成错误!</source>
        <translation>Cannot build the production file!</translation>
    </message>
    <message>
        <source>没有选择自动编程步骤，无法导出!</source>
        <translation>No automatic step chosen: not exported!</translation>
    </message>
    <message>
        <source>第%1行的记录有%2个数据字节，超过%3个，无法显示!</source>
        <translation>The record on line %1 has %2 data bytes, more than %3: it cannot be shown!</translation>
    </message>
</context>
<context>
    <name>UserOptionChooser</name>
    <message>
        <source>User Option选择</source>
        <translation>Choose user options</translation>
    </message>
    <message>
        <source>文件没加密，无配置，请选择配置!</source>
        <translation>Plain file, no options: choose them!</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>User option</source>
        <translation>User option</translation>
    </message>
    <message>
        <source>读保护</source>
        <translation>Read protect</translation>
    </message>
    <message>
        <source>Debug保护</source>
        <translation>Debug lock</translation>
    </message>
    <message>
        <source>PC0.1用作IO</source>
        <translation>PC0.1 as IO</translation>
    </message>
    <message>
        <source>HardLock</source>
        <translation>HardLock</translation>
    </message>
    <message>
        <source>DataFlash</source>
        <translation>DataFlash</translation>
    </message>
    <message>
        <source>SWD默认</source>
        <translation>SWD default</translation>
    </message>
    <message>
        <source>SWD为PA0.1/2</source>
        <translation>SWD: PA0.1/2</translation>
    </message>
    <message>
        <source>副晶振500K</source>
        <translation>Sub-osc 500k</translation>
    </message>
    <message>
        <source>副晶振3M</source>
        <translation>Sub-osc 3M</translation>
    </message>
    <message>
        <source>禁止WDT</source>
        <translation>Disable WDT</translation>
    </message>
</context>
<context>
    <name>PasswordDialog</name>
    <message>
        <source>QIM ISP Password</source>
        <translation>QIM ISP Password</translation>
    </message>
    <message>
        <source>请输入密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CalibrationDialog</name>
    <message>
        <source>QIM MCU內振校正</source>
        <translation>QIM MCU oscillator calibration</translation>
    </message>
    <message>
        <source>内部频率值输入：</source>
        <translation>Internal frequency:</translation>
    </message>
    <message>
        <source>范围: 14M  ~  20M</source>
        <translation>Range: 14M  ~  20M</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>WindowTexts</name>
    <message>
        <source>编程开始</source>
        <translation>Programming...</translation>
    </message>
    <message>
        <source>编程成功</source>
        <translation>Program passed</translation>
    </message>
    <message>
        <source>编程失败</source>
        <translation>Program failed</translation>
    </message>
    <message>
        <source>程序/数据保护成功!</source>
        <translation>Protection set!</translation>
    </message>
    <message>
        <source>程序/数据保护失败!</source>
        <translation>Protection failed!</translation>
    </message>
    <message>
        <source>User option编程成功</source>
        <translation>User option OK</translation>
    </message>
    <message>
        <source>User option编程失败</source>
        <translation>User option failed</translation>
    </message>
    <message>
        <source>芯片与烧录型号不同</source>
        <translation>The chip is not of the model being programmed!</translation>
    </message>
    <message>
        <source>没有检测到芯片，请放入芯片!</source>
        <translation>No chip found. Please insert a chip!</translation>
    </message>
    <message>
        <source>文件错误！无法下载！</source>
        <translation>File error! Cannot download!</translation>
    </message>
    <message>
        <source>文件格式出错!</source>
        <translation>File format error!</translation>
    </message>
    <message>
        <source>文件无法读取!</source>
        <translation>Cannot read the file!</translation>
    </message>
    <message>
        <source>没有选择编程步骤，未编程!</source>
        <translation>No step chosen!</translation>
    </message>
    <message>
        <source>烧录器正在工作，现在关闭会中断下载或编程。确定关闭吗?</source>
        <translation>The programmer is busy: closing now breaks off the download or programming. Close anyway?</translation>
    </message>
    <message>
        <source>下载文件出错，请重新下载文件!</source>
        <translation>Download failed, retry!</translation>
    </message>
    <message>
        <source>下载文件数据不对!请确认后再下载!</source>
        <translation>The file data do not match! Check the file and download it again!</translation>
    </message>
    <message>
        <source>擦除整片FLASH成功!</source>
        <translation>Whole FLASH erased!</translation>
    </message>
    <message>
        <source>下载中断，请重新下载文件!</source>
        <translation>Download cut off, retry!</translation>
    </message>
    <message>
        <source>未输入密码，下载已取消!</source>
        <translation>No password, cancelled!</translation>
    </message>
    <message>
        <source>烧录器没有应答，下载已停止!</source>
        <translation>Download: no answer!</translation>
    </message>
    <message>
        <source>烧录器没有应答，编程已停止!</source>
        <translation>Programming: no answer!</translation>
    </message>
    <message>
        <source>生产记录无法写入，不能编程!</source>
        <translation>No log, no programming!</translation>
    </message>
    <message>
        <source>每次按下编程按钮都会重新打开生产记录。</source>
        <translation>Each press of a programming button tries to open the production log again.</translation>
    </message>
    <message>
        <source>生产记录已恢复</source>
        <translation>Production log ready</translation>
    </message>
    <message>
        <source>没有连接烧录器! 

请连接烧录器!</source>
        <translation>No programmer connected!

Please connect a programmer!</translation>
    </message>
    <message>
        <source>频率值输入出错！</source>
        <translation>Invalid frequency!</translation>
    </message>
    <message>
        <source>QIM ISP Password is erro</source>
        <translation>QIM ISP Password is wrong</translation>
    </message>
</context>
</TS>
