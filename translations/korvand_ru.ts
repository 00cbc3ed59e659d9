<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Project1</name>
    <message>
        <source>use the serial port PATH, not the last one that worked (or com1)</source>
        <translation>использовать последовательный порт PATH, а не последний работавший (или com1)</translation>
    </message>
    <message>
        <source>open the trend window at the start</source>
        <translation>открыть окно тренда при запуске</translation>
    </message>
    <message>
        <source>log the readings to the CSV file FILE from the start (appends if it exists)</source>
        <translation>с запуска записывать показания в CSV-файл FILE (дописывать, если он есть)</translation>
    </message>
    <message>
        <source>serve SCPI over TCP (ADDR 127.0.0.1 and PORT 5025 unless given)</source>
        <translation>принимать команды SCPI по TCP (ADDR 127.0.0.1 и PORT 5025, если не указаны)</translation>
    </message>
    <message>
        <source>volts a voltage step stands for in SCPI (0.1)</source>
        <translation>сколько вольт в одном шаге напряжения для SCPI (0.1)</translation>
    </message>
    <message>
        <source>amps a current step stands for in SCPI (0.1)</source>
        <translation>сколько ампер в одном шаге тока для SCPI (0.1)</translation>
    </message>
    <message>
        <source>speak English (en) or Russian (ru), not the system&apos;s language</source>
        <translation>язык интерфейса: английский (en) или русский (ru) вместо языка системы</translation>
    </message>
    <message>
        <source>show this help and exit</source>
        <translation>показать эту справку и выйти</translation>
    </message>
    <message>
        <source>show the version and exit</source>
        <translation>показать версию и выйти</translation>
    </message>
    <message>
        <source>Control panel for the Korvand bench power device on a serial line.
</source>
        <translation>Панель управления лабораторным источником питания Korvand по последовательной линии.
</translation>
    </message>
    <message>
        <source>The port com1 is the first serial port, COM1; any COMn may be given with --port.
Without --port the panel opens the last port that worked, and com1 the first time.
</source>
        <translation>Порт com1 — первый последовательный порт, COM1; любой COMn можно указать в --port.
Без --port панель открывает последний работавший порт, а при первом запуске — com1.
</translation>
    </message>
    <message>
        <source>The port com1 is the first serial port, /dev/ttyS0 (comN is /dev/ttyS&lt;N-1&gt;).
A USB serial adapter is best named by its link under /dev/serial/by-id/, which keeps
its name when the adapter comes back as another /dev/ttyUSBn.
Without --port the panel opens the last port that worked, and com1 the first time.
</source>
        <translation>Порт com1 — первый последовательный порт, /dev/ttyS0 (comN — это /dev/ttyS&lt;N-1&gt;).
USB-адаптер лучше указывать по его ссылке в /dev/serial/by-id/: её имя не меняется,
когда адаптер появляется снова как другой /dev/ttyUSBn.
Без --port панель открывает последний работавший порт, а при первом запуске — com1.
</translation>
    </message>
    <message>
        <source>Usage:</source>
        <translation>Использование:</translation>
    </message>
    <message>
        <source>cannot start: %1</source>
        <translation>не удаётся запустить: %1</translation>
    </message>
    <message>
        <source>Cannot start: %1</source>
        <translation>Не удаётся запустить: %1</translation>
    </message>
    <message>
        <source>the value of --port is empty</source>
        <translation>значение --port пустое</translation>
    </message>
    <message>
        <source>the value of --log is empty</source>
        <translation>значение --log пустое</translation>
    </message>
    <message>
        <source>the value of %1 &quot;%2&quot; is not a number above 0</source>
        <translation>значение %1 «%2» — не число больше 0</translation>
    </message>
    <message>
        <source>cannot open port %1: %2</source>
        <translation>не удаётся открыть порт %1: %2</translation>
    </message>
    <message>
        <source>cannot serve SCPI at %1: %2</source>
        <translation>не удаётся принимать SCPI на %1: %2</translation>
    </message>
    <message>
        <source>unrecognised argument &quot;%1&quot;</source>
        <translation>неизвестный аргумент «%1»</translation>
    </message>
    <message>
        <source>the value of %1 &quot;%2&quot; is not one of %3</source>
        <translation>значение %1 «%2» не из списка: %3</translation>
    </message>
    <message>
        <source>switch the output off when a reading goes over VOLTS</source>
        <translation>выключить выход, когда показание превысит VOLTS</translation>
    </message>
    <message>
        <source>switch the output off when a reading goes over AMPS</source>
        <translation>выключить выход, когда показание превысит AMPS</translation>
    </message>
    <message>
        <source>readings in a row over a limit that trip it, 1 to 10 (1)</source>
        <translation>сколько показаний подряд сверх предела срабатывают защиту, от 1 до 10 (1)</translation>
    </message>
    <message>
        <source>let SCPI clients load sequence files from DIR (PROGram:LOAD)</source>
        <translation>разрешить клиентам SCPI загружать файлы последовательностей из DIR (PROGram:LOAD)</translation>
    </message>
    <message>
        <source>--sequence-dir: &quot;%1&quot; is no folder</source>
        <translation>--sequence-dir: «%1» не папка</translation>
    </message>
</context>
<context>
    <name>korvand::LimitsControl</name>
    <message>
        <source>the value of %1 &quot;%2&quot; is not a number from 0 to 999.9</source>
        <translation>значение %1 «%2» не число от 0 до 999,9</translation>
    </message>
    <message>
        <source>the value of --trip-readings &quot;%1&quot; is not a whole number from 1 to 10</source>
        <translation>значение --trip-readings «%1» не целое число от 1 до 10</translation>
    </message>
    <message>
        <source>Limits…</source>
        <translation>Защита…</translation>
    </message>
    <message>
        <source>Limit tripped</source>
        <translation>Сработала защита</translation>
    </message>
    <message>
        <source>The voltage limit tripped: %1 V measured, limit %2 V.</source>
        <translation>Сработала защита по напряжению: измерено %1 В, предел %2 В.</translation>
    </message>
    <message>
        <source>The current limit tripped: %1 A measured, limit %2 A.</source>
        <translation>Сработала защита по току: измерено %1 А, предел %2 А.</translation>
    </message>
    <message>
        <source>The output was switched off. It stays off until someone switches it on.</source>
        <translation>Выход выключен. Он останется выключенным, пока его не включат.</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>Защита</translation>
    </message>
    <message>
        <source>Switch the output off over</source>
        <translation>Выключать выход выше</translation>
    </message>
    <message>
        <source>Voltage:</source>
        <translation>Напряжение:</translation>
    </message>
    <message>
        <source>Current:</source>
        <translation>Ток:</translation>
    </message>
    <message>
        <source>Trip after readings in a row:</source>
        <translation>Срабатывать после показаний подряд:</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Clear trip</source>
        <translation>Сбросить срабатывание</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Both limits tripped: the output stays off until switched on.</source>
        <translation>Сработали обе защиты: выход выключен, пока его не включат.</translation>
    </message>
    <message>
        <source>The voltage limit tripped: the output stays off until switched on.</source>
        <translation>Сработала защита по напряжению: выход выключен, пока его не включат.</translation>
    </message>
    <message>
        <source>The current limit tripped: the output stays off until switched on.</source>
        <translation>Сработала защита по току: выход выключен, пока его не включат.</translation>
    </message>
    <message>
        <source>No limit tripped.</source>
        <translation>Защита не срабатывала.</translation>
    </message>
</context>
<context>
    <name>korvand::OpenAdvice</name>
    <message>
        <source>Cannot open port %1:</source>
        <translation>Не удаётся открыть порт %1:</translation>
    </message>
    <message>
        <source>No serial port was found on this machine.</source>
        <translation>На этом компьютере не найдено ни одного последовательного порта.</translation>
    </message>
    <message>
        <source>Connect the device and start the panel again,</source>
        <translation>Подключите прибор и запустите панель снова,</translation>
    </message>
    <message>
        <source>with --port PATH if its port is not %1.</source>
        <translation>с --port PATH, если его порт — не %1.</translation>
    </message>
    <message>
        <source>The serial ports this machine has:</source>
        <translation>Последовательные порты этого компьютера:</translation>
    </message>
    <message>
        <source>    and %1 more</source>
        <translation>    и ещё %1</translation>
    </message>
    <message>
        <source>Start the panel with --port PATH to use one of them.</source>
        <translation>Чтобы выбрать один из них, запустите панель с --port PATH.</translation>
    </message>
    <message>
        <source>A USB adapter is best named by its /dev/serial/by-id/... link,</source>
        <translation>USB-адаптер лучше указывать по его ссылке /dev/serial/by-id/...:</translation>
    </message>
    <message>
        <source>which keeps its name when the adapter comes back as another ttyUSBn.</source>
        <translation>её имя не меняется, когда адаптер появляется снова как другой ttyUSBn.</translation>
    </message>
    <message>
        <source>Another program holds the port (is another panel or korvandctl running?).</source>
        <translation>Порт занят другой программой (не запущена ли ещё одна панель или korvandctl?).</translation>
    </message>
    <message>
        <source>Close it and start again.</source>
        <translation>Закройте её и запустите панель снова.</translation>
    </message>
    <message>
        <source>%1 is not a serial port.</source>
        <translation>%1 — не последовательный порт.</translation>
    </message>
    <message>
        <source>Start the panel with --port PATH to name a serial port.</source>
        <translation>Запустите панель с --port PATH, указав последовательный порт.</translation>
    </message>
    <message>
        <source>Start the panel with --port PATH to use another port.</source>
        <translation>Чтобы выбрать другой порт, запустите панель с --port PATH.</translation>
    </message>
    <message>
        <source>Your user may not open %1.</source>
        <translation>Вашему пользователю нельзя открывать %1.</translation>
    </message>
    <message>
        <source>Ask the administrator of this machine for access to it.</source>
        <translation>Попросите администратора этого компьютера дать к нему доступ.</translation>
    </message>
    <message>
        <source>%1 belongs to the group %2;</source>
        <translation>%1 принадлежит группе %2;</translation>
    </message>
    <message>
        <source>your user must be a member of it.</source>
        <translation>ваш пользователь должен в неё входить.</translation>
    </message>
    <message>
        <source>Add yourself to the group %1 (sudo usermod -aG %2 $USER),</source>
        <translation>Добавьте себя в группу %1 (sudo usermod -aG %2 $USER),</translation>
    </message>
    <message>
        <source>then log out and in again.</source>
        <translation>затем выйдите из системы и войдите снова.</translation>
    </message>
    <message>
        <source>Windows refused access to %1.</source>
        <translation>Windows отказала в доступе к %1.</translation>
    </message>
    <message>
        <source>Another program may hold the port,</source>
        <translation>Возможно, порт занят другой программой,</translation>
    </message>
    <message>
        <source>or opening it may need administrator rights.</source>
        <translation>или для его открытия нужны права администратора.</translation>
    </message>
</context>
<context>
    <name>korvand::PanelSettings</name>
    <message>
        <source>it is a folder, not a file</source>
        <translation>это папка, а не файл</translation>
    </message>
    <message>
        <source>it is not a settings file</source>
        <translation>это не файл настроек</translation>
    </message>
    <message>
        <source>it cannot be read or written</source>
        <translation>его нельзя прочитать или записать</translation>
    </message>
    <message>
        <source>it cannot be written</source>
        <translation>в него нельзя записать</translation>
    </message>
    <message>
        <source>settings %1: %2; using the defaults</source>
        <translation>настройки %1: %2; используются значения по умолчанию</translation>
    </message>
</context>
<context>
    <name>korvand::PortChooser</name>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Порт:</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключить</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Open %1 again</source>
        <translation>Открыть %1 ещё раз</translation>
    </message>
    <message>
        <source>The panel is connected to %1.
Choose the port to connect to instead.</source>
        <translation>Панель подключена к %1.
Выберите порт, к которому подключиться вместо него.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>korvand::PortSwitch</name>
    <message>
        <source>Port…</source>
        <translation>Порт…</translation>
    </message>
</context>
<context>
    <name>korvand::Recording</name>
    <message>
        <source>Cannot open log file</source>
        <translation>Не удаётся открыть файл журнала</translation>
    </message>
    <message>
        <source>Cannot write log file</source>
        <translation>Не удаётся записать файл журнала</translation>
    </message>
    <message>
        <source>Trend…</source>
        <translation>Тренд…</translation>
    </message>
    <message>
        <source>Log to file…</source>
        <translation>Журнал в файл…</translation>
    </message>
    <message>
        <source>Stop logging</source>
        <translation>Остановить журнал</translation>
    </message>
    <message>
        <source>Log to file</source>
        <translation>Журнал в файл</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Файлы CSV (*.csv);;Все файлы (*)</translation>
    </message>
    <message>
        <source>%1. The rows are kept and written once the file can be written</source>
        <translation>%1. Строки сохраняются и будут записаны, как только файл снова станет доступен для записи</translation>
    </message>
    <message numerus="yes">
        <source>%n rows could not be written to the log file</source>
        <translation>
            <numerusform>%n строку не удалось записать в файл журнала</numerusform>
            <numerusform>%n строки не удалось записать в файл журнала</numerusform>
            <numerusform>%n строк не удалось записать в файл журнала</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> (%n of them were dropped while kept)</source>
        <translation>
            <numerusform> (из них %n отброшена при хранении)</numerusform>
            <numerusform> (из них %n отброшены при хранении)</numerusform>
            <numerusform> (из них %n отброшено при хранении)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>korvand::RemoteControl</name>
    <message>
        <source>Remote control…</source>
        <translation>Дистанционное управление…</translation>
    </message>
    <message>
        <source>Remote control</source>
        <translation>Дистанционное управление</translation>
    </message>
    <message>
        <source>[ADDR:]PORT, 127.0.0.1:5025 when left out</source>
        <translation>[АДРЕС:]ПОРТ; что не указано — из 127.0.0.1:5025</translation>
    </message>
    <message>
        <source>SCPI has no authentication: anyone who reaches the address drives the device. Serve beyond 127.0.0.1 only on a network you trust.</source>
        <translation>В SCPI нет проверки подлинности: любой, кто достучится до адреса, управляет прибором. Открывайте доступ шире 127.0.0.1 только в сети, которой доверяете.</translation>
    </message>
    <message>
        <source>Cannot serve at %1: %2</source>
        <translation>Не удаётся принимать подключения на %1: %2</translation>
    </message>
    <message>
        <source>Serving SCPI at %1, %2 of %3 clients connected</source>
        <translation>SCPI доступен на %1, подключено клиентов: %2 из %3</translation>
    </message>
    <message>
        <source>Not serving</source>
        <translation>Сервер SCPI остановлен</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Запустить</translation>
    </message>
</context>
<context>
    <name>korvand::SequenceWindow</name>
    <message>
        <source>completed</source>
        <translation>выполнена</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>остановлена</translation>
    </message>
    <message>
        <source>tripped</source>
        <translation>сработала защита</translation>
    </message>
    <message>
        <source>link lost</source>
        <translation>потеряна связь</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>ошибка</translation>
    </message>
    <message>
        <source>the operator took the controls</source>
        <translation>оператор взял управление</translation>
    </message>
    <message>
        <source>a remote client took the controls</source>
        <translation>удалённый клиент взял управление</translation>
    </message>
    <message>
        <source>Sequence…</source>
        <translation>Последовательность…</translation>
    </message>
    <message>
        <source>Sequence</source>
        <translation>Последовательность</translation>
    </message>
    <message>
        <source>Voltage, V</source>
        <translation>Напряжение, В</translation>
    </message>
    <message>
        <source>Current, A</source>
        <translation>Ток, А</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Duration, s</source>
        <translation>Длительность, с</translation>
    </message>
    <message>
        <source>Until</source>
        <translation>До условия</translation>
    </message>
    <message>
        <source>Ramp</source>
        <translation>Изменение</translation>
    </message>
    <message>
        <source>Output: on or off. Until: empty, or like current&lt;0.1 or voltage&gt;13.8. Ramp: jump, or ramp from the step before.</source>
        <translation>Выход: on или off. До условия: пусто или, например, current&lt;0.1 или voltage&gt;13.8. Изменение: jump (сразу) или ramp (плавно от предыдущего шага).</translation>
    </message>
    <message>
        <source>Add step</source>
        <translation>Добавить шаг</translation>
    </message>
    <message>
        <source>Remove step</source>
        <translation>Удалить шаг</translation>
    </message>
    <message>
        <source>Load…</source>
        <translation>Загрузить…</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>Сохранить…</translation>
    </message>
    <message>
        <source>until stopped</source>
        <translation>до остановки</translation>
    </message>
    <message>
        <source>Keep the last step at the end</source>
        <translation>Оставить последний шаг в конце</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Пуск</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Стоп</translation>
    </message>
    <message>
        <source>Repeats:</source>
        <translation>Повторов:</translation>
    </message>
    <message>
        <source>Load a sequence</source>
        <translation>Загрузить последовательность</translation>
    </message>
    <message>
        <source>Save the sequence</source>
        <translation>Сохранить последовательность</translation>
    </message>
    <message>
        <source>Sequence files (*.csv);;All files (*)</source>
        <translation>Файлы последовательностей (*.csv);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Row %1: a cell holds a comma or a line break.</source>
        <translation>Строка %1: в ячейке запятая или перевод строки.</translation>
    </message>
    <message>
        <source>Row %1: %2</source>
        <translation>Строка %1: %2</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Не удаётся прочитать %1: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Не удаётся записать %1: %2</translation>
    </message>
    <message>
        <source>There are no steps to run.</source>
        <translation>Нет шагов для выполнения.</translation>
    </message>
    <message>
        <source>repeat %1, until stopped</source>
        <translation>повтор %1, до остановки</translation>
    </message>
    <message>
        <source>repeat %1 of %2</source>
        <translation>повтор %1 из %2</translation>
    </message>
    <message>
        <source>Step %1 of %2, %3 left, %4</source>
        <translation>Шаг %1 из %2, осталось %3, %4</translation>
    </message>
    <message>
        <source>Paused. %1</source>
        <translation>Пауза. %1</translation>
    </message>
    <message>
        <source>Paused: %1. %2</source>
        <translation>Пауза: %1. %2</translation>
    </message>
    <message>
        <source>Ended: %1.</source>
        <translation>Завершена: %1.</translation>
    </message>
    <message>
        <source>Not running.</source>
        <translation>Не выполняется.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>%1 is larger than 1 MiB.</source>
        <translation>Файл %1 больше 1 МиБ.</translation>
    </message>
</context>
<context>
    <name>korvand::TForm1</name>
    <message>
        <source>Last reading %1 s ago</source>
        <translation>Последнее показание — %1 с назад</translation>
    </message>
    <message>
        <source>No reading yet</source>
        <translation>Показаний ещё не было</translation>
    </message>
</context>
<context>
    <name>korvand::TrendChart</name>
    <message>
        <source>V %1</source>
        <comment>voltage set-point</comment>
        <translation>U %1</translation>
    </message>
    <message>
        <source>I %1</source>
        <comment>current set-point</comment>
        <translation>I %1</translation>
    </message>
    <message>
        <source>on</source>
        <comment>output</comment>
        <translation>вкл</translation>
    </message>
    <message>
        <source>off</source>
        <comment>output</comment>
        <translation>выкл</translation>
    </message>
    <message>
        <source>limit</source>
        <comment>a limit tripped</comment>
        <translation>предел</translation>
    </message>
    <message>
        <source>Voltage (V)</source>
        <translation>Напряжение (В)</translation>
    </message>
    <message>
        <source>Current (A)</source>
        <translation>Ток (А)</translation>
    </message>
    <message>
        <source>V</source>
        <comment>volts</comment>
        <translation>В</translation>
    </message>
    <message>
        <source>A</source>
        <comment>amperes</comment>
        <translation>А</translation>
    </message>
    <message>
        <source>No readings in this span</source>
        <translation>Нет показаний за этот период</translation>
    </message>
</context>
<context>
    <name>korvand::TrendWindow</name>
    <message>
        <source>1 minute</source>
        <translation>1 минута</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <translation>10 минут</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 час</translation>
    </message>
    <message>
        <source>Trend</source>
        <translation>Тренд</translation>
    </message>
    <message>
        <source>&amp;Show the last</source>
        <translation>&amp;Период:</translation>
    </message>
</context>
</TS>
