// The hand-out's "Run" beside each program of the lesson: an editable copy
// of its text, compiled by Clang built for WebAssembly and run in the page,
// from the unpacked folder, with no server and no network.
//
// A page opened from disk may load neither a module script nor a Worker's
// file, nor fetch a file beside it, so everything arrives by classic
// <script> tags: the compiler's files, gzipped and in base64, each calling
// modificaRun.part(); the compiler's JavaScript as a string; and this file.
// Both workers are made from Blob URLs. Nothing big is loaded before the
// first Run: the page opens with this file alone.
//
// The compiler works in a Worker of its own, kept for the next Run; each
// program runs in a new Worker, which is ended when it takes longer than
// the limit, so that an endless loop leaves the page as it was.
(function () {
    "use strict";

    const data = document.getElementById("runnable");
    if (!data) {
        return;
    }
    const setup = JSON.parse(data.textContent);
    const here = document.currentScript ? document.currentScript.src : "";
    const folder = here.slice(0, here.lastIndexOf("/") + 1);
    const it = document.documentElement.lang === "it";
    const words = it ? {
        run: "Esegui", reset: "Ripristina", check: "Controlla", input: "Input (std::cin)",
        loading: "Caricamento del compilatore (solo la prima volta)…", compiling: "Compilazione…",
        running: "Esecuzione…", messages: "Messaggi del compilatore", output: "Output (std::cout)",
        errors: "Errori (std::cerr)", status: "Codice di uscita", failed: "Non compila",
        stopped: (s) => `Interrotto dopo ${s} s: il programma non è terminato (un ciclo infinito?)`,
        same: "Uguale all'output che mostra la lezione: stesse righe, stesso codice di uscita.",
        differs: "Diverso dall'output che mostra la lezione:", expected: "atteso",
        got: "ottenuto", errorsAt: "errori alle righe:", warningsAt: "avvisi alle righe:",
        none: "nessuna", broken: "Il compilatore non si è caricato:",
        compiledBy: "Compilato nella pagina da",
    } : {
        run: "Run", reset: "Reset", check: "Check", input: "Input (std::cin)",
        loading: "Loading the compiler (the first time only)…", compiling: "Compiling…",
        running: "Running…", messages: "Compiler messages", output: "Output (std::cout)",
        errors: "Errors (std::cerr)", status: "Exit status", failed: "Does not compile",
        stopped: (s) => `Stopped after ${s} s: the program did not end (an endless loop?)`,
        same: "The same as the output the lesson shows: the same lines, the same status.",
        differs: "Not the output the lesson shows:", expected: "expected",
        got: "got", errorsAt: "errors on lines", warningsAt: "warnings on lines",
        none: "none", broken: "The compiler did not load:",
        compiledBy: "Compiled in the page by",
    };

    // --- The compiler: loaded once, on the first Run ---------------------

    const parts = {};  // file name -> base64 parts, in order
    window.modificaRun = {
        part(name, index, count, text) {
            (parts[name] = parts[name] || new Array(count))[index] = text;
        },
        bundle: null,  // the compiler's JavaScript, set by its script
        // Set, each Run compiles as the compiler package's own runClang does,
        // with none of the compiler's Worker's shortcuts: the check holds
        // what they give to what it gives.
        reference: false,
        // Milliseconds each phase of the last Run took, by name, for the
        // benchmark (tools/run_in_page_benchmark.py), which reads them here.
        timings: {},
    };
    let timings = {};
    function timed(phase, started) {
        timings[phase] = (timings[phase] || 0) + performance.now() - started;
    }

    function loadScript(name) {
        return new Promise((resolve, reject) => {
            const script = document.createElement("script");
            script.src = folder + name;
            script.onload = () => { script.remove(); resolve(); };
            script.onerror = () => reject(new Error(`${name} is missing`));
            document.head.appendChild(script);
        });
    }

    async function gunzip(name) {
        const stream = new DecompressionStream("gzip");
        const writer = stream.writable.getWriter();
        const read = new Response(stream.readable).arrayBuffer();
        for (const text of parts[name]) {
            const bytes = await (await fetch("data:application/octet-stream;base64," + text)).arrayBuffer();
            await writer.write(new Uint8Array(bytes));
        }
        await writer.close();
        delete parts[name];
        return read;
    }

    let compiler = null;  // a promise of the compiler's Worker, ready
    function loadCompiler(progress) {
        if (compiler) {
            return compiler;
        }
        compiler = (async () => {
            const scripts = setup.compiler.scripts;
            let done = 0;
            progress(0, scripts.length + 1);
            let started = performance.now();
            for (const name of scripts) {
                await loadScript(name);
                progress(++done, scripts.length + 1);
            }
            timed("load scripts", started);
            started = performance.now();
            const files = {};
            for (const name of setup.compiler.files) {
                files[name] = await gunzip(name);
            }
            timed("unpack", started);
            started = performance.now();
            // Compiled here once, for both Workers, which share their code.
            const modules = {};
            for (const name of Object.keys(files).filter((each) => each.endsWith(".wasm"))) {
                modules[name] = await WebAssembly.compile(files[name]);
                delete files[name];
            }
            const url = URL.createObjectURL(new Blob(
                [compilerPrelude, window.modificaRun.bundle, compilerMain], {type: "text/javascript"}));
            window.modificaRun.bundle = null;
            // The other Worker precompiles headers while this one compiles,
            // and hands them over on a channel of their own.
            const channel = new MessageChannel();
            const precompiler = new Worker(url);
            const copies = Object.fromEntries(Object.entries(files).map(([name, bytes]) => [name, bytes.slice(0)]));
            ask(precompiler, {files: copies, modules, port: channel.port2, precompiler: true},
                [...Object.values(copies), channel.port2]).catch(() => {});
            const worker = new Worker(url);
            await ask(worker, {files, modules, port: channel.port1}, [...Object.values(files), channel.port1]);
            timed("start the compiler", started);
            progress(scripts.length + 1, scripts.length + 1);
            return worker;
        })();
        compiler.catch(() => { compiler = null; });
        return compiler;
    }

    // One question to a worker, one answer.
    function ask(worker, message, transfer) {
        return new Promise((resolve, reject) => {
            worker.onmessage = (event) => event.data.error ? reject(new Error(event.data.error)) : resolve(event.data);
            worker.onerror = (event) => { event.preventDefault(); reject(new Error(event.message)); };
            worker.postMessage(message, transfer || []);
        });
    }

    // What runs in the compiler's Worker ahead of the compiler's JavaScript:
    // its fetch, which the compiler asks for its files, answers from those
    // the page sent, and its WebAssembly.compileStreaming with the modules
    // the page compiled, each named in its answer's headers.
    const compilerPrelude = `"use strict";
let given;
const arrived = new Promise((resolve) => { given = resolve; });
self.fetch = async (url) => {
    const {files} = await arrived;
    const name = String(url).split("/").pop();
    const type = name.endsWith(".wasm") ? "application/wasm" : "application/octet-stream";
    return new Response(files[name] || new ArrayBuffer(0), {headers: {"content-type": type, "x-file": name}});
};
WebAssembly.compileStreaming = async (source) => {
    const {modules} = await arrived;
    const name = (await source).headers.get("x-file");
    if (!modules[name]) throw new Error(name + " was not given to the Worker");
    return modules[name];
};
`;
    // What runs in the compiler's Worker after the compiler's JavaScript,
    // whose runClang, runLLVM and Exit it calls: the answer to each question
    // of the page, one compile. And in the other Worker, the precompiler,
    // each precompiled header the compiler asks it for.
    //
    // The package's runClang runs clang's driver with -### for the commands
    // it would run, then each of them: clang -cc1, which compiles, and
    // wasm-ld, which links. Most of a compile is spent parsing <iostream>,
    // the same for every program of the lesson, so this does the same work
    // faster: the driver's commands are asked for once, and the standard
    // headers a program includes first are parsed once, by the precompiler
    // while the compiler compiles the program as it is, into a precompiled
    // header that later compiles of programs that include them first load.
    // What a compile says and makes is the same: the check holds each to
    // what runClang says and makes, which a question marked "reference" is
    // answered with.
    function compilerSide() {
        // The headers of the C++17 standard library and of the C library it
        // includes ([headers], tables 16 and 17): the standard lets each be
        // included more than once with no effect beyond the first, so that
        // the program's own #include lines of them, after a precompiled
        // header that has included them, change nothing. (The C library's
        // <assert.h> is the exception, and <cassert> with it: not here.)
        const STANDARD = new Set(("algorithm any array atomic bitset charconv chrono codecvt complex"
            + " condition_variable deque exception execution filesystem forward_list fstream functional"
            + " future initializer_list iomanip ios iosfwd iostream istream iterator limits list locale"
            + " map memory memory_resource mutex new numeric optional ostream queue random ratio regex"
            + " scoped_allocator set shared_mutex sstream stack stdexcept streambuf string string_view"
            + " strstream system_error thread tuple type_traits typeindex typeinfo unordered_map"
            + " unordered_set utility valarray variant vector"
            + " ccomplex cctype cerrno cfenv cfloat cinttypes ciso646 climits clocale cmath csetjmp"
            + " csignal cstdalign cstdarg cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath ctime"
            + " cuchar cwchar cwctype").split(" "));
        // Where the precompiled header and the header it was made of are,
        // in the compiler's files: a name no message names but of them.
        const FOLDER = "precompiled", HEADER_FILE = "headers.h", PCH_FILE = "headers.pch";
        const KEPT = 4;  // precompiled headers, and compiled texts, kept at most
        const drivers = new Map();  // JSON [name, options] -> the driver's commands, or null
        const precompiled = new Map();  // JSON [header, its command] -> its precompiled header, or null
        const asked = new Set();  // the same, asked of the precompiler and not yet given
        let port = null;  // to the other Worker
        let timings = {};

        function keep(map, key, value) {
            map.set(key, value);
            if (map.size > KEPT) map.delete(map.keys().next().value);
            return value;
        }

        // Runs one command of LLVM's on FILES; returns the files after it,
        // what it wrote to its standard error and output, and its status.
        async function tool(phase, args, files, stdout) {
            let messages = "";
            const decoder = new TextDecoder();
            const collect = (bytes) => { if (bytes) messages += decoder.decode(bytes, {stream: true}); };
            const started = performance.now();
            try {
                files = await runLLVM(args, files, {stdout: stdout || collect, stderr: collect, decodeASCII: false});
                return {files, messages, status: 0};
            } catch (error) {
                if (!(error instanceof Exit)) throw error;
                return {files: error.files, messages, status: error.code};
            } finally {
                timings[phase] = (timings[phase] || 0) + performance.now() - started;
            }
        }

        // The commands clang's driver runs for NAME with OPTIONS, read from
        // its -### as runClang reads them; or null, where they are not the
        // compile and the link of one source that the rest expects.
        async function commandsFor(name, text, options) {
            const key = JSON.stringify([name, options]);
            if (drivers.has(key)) return drivers.get(key);
            const said = await tool("clang -###", ["clang++", "-###", ...options, name, "-o", "program.wasm"], {[name]: text});
            let state = 0;
            const commands = [];
            for (const line of said.messages.split("\n")) {
                if (state === 0 && !["clang", "Target:", "Thread model:", "InstalledDir:", "Build config:"]
                    .some((start) => line.startsWith(start))) {
                    state = 1;
                }
                if (state === 1) {
                    if (line.startsWith(' "')) {
                        commands.push(Array.from(line.matchAll(/ (?:([^ "]+)|"((?:[^"\\$]|\\["\\$])+)")/g),
                            (match) => match[1] !== undefined ? match[1] : match[2].replaceAll(/\\["$\\]/g, (m) => m[1])));
                    } else if (line === "") {
                        state = 2;
                        break;
                    } else if (line !== " (in-process)") {
                        break;
                    }
                }
            }
            for (const command of commands) {
                if (command[0] === "") command.shift();
            }
            const [cc1, link] = commands;
            const expected = said.status === 0 && state === 2 && commands.length === 2
                && cc1[0] === "clang++" && cc1[1] === "-cc1" && cc1.slice(-3).join(" ") === `-x c++ ${name}`
                && cc1.filter((arg) => arg === "-o" || arg === "-emit-obj").length === 2
                && cc1.includes("-main-file-name") && link[0] === "wasm-ld";
            return keep(drivers, key, expected ? commands : null);
        }

        // The standard headers TEXT includes first, before anything but
        // blank lines and // comments, as a header that includes them; or
        // null. A line that a backslash joins to the next ends them, as a
        // header named otherwise, or written otherwise, does.
        function headerOf(text) {
            let header = "";
            for (const line of text.split("\n")) {
                if (/\\[ \t\f\v\r]*$/.test(line)) break;
                if (/^[ \t\f\v\r]*(\/\/.*)?$/.test(line)) continue;
                const include = /^[ \t\f\v]*#[ \t\f\v]*include[ \t\f\v]*<([a-z_]+)>[ \t\f\v\r]*(\/\/.*)?$/.exec(line);
                if (!include || !STANDARD.has(include[1])) break;
                header += `#include <${include[1]}>\n`;
            }
            return header || null;
        }

        // The command that precompiles the header, made of the compile's
        // own: the same for every program, whatever its name.
        function precompiling(cc1) {
            const args = cc1.slice();
            args[args.indexOf("-emit-obj")] = "-emit-pch";
            args[args.indexOf("-main-file-name") + 1] = HEADER_FILE;
            args[args.indexOf("-o") + 1] = "-";  // a file of the compiler's grows by copying, slowly
            args.splice(-2, 2, "c++-header", `/${FOLDER}/${HEADER_FILE}`);
            return args;
        }

        // The precompiled header of HEADER, made by ARGS, or null where
        // they said anything (a header not found).
        async function precompile(args, header) {
            const parts = [];
            const made = await tool("precompile the headers", args, {[FOLDER]: {[HEADER_FILE]: header}},
                (bytes) => { if (bytes) parts.push(bytes.slice()); });
            let pch = null;
            if (made.status === 0 && made.messages === "") {
                pch = new Uint8Array(parts.reduce((size, part) => size + part.length, 0));
                let at = 0;
                for (const part of parts) {
                    pch.set(part, at);
                    at += part.length;
                }
            }
            return pch;
        }

        // Of HEADER's lines, the longest first ones that have a precompiled
        // header, and that header; or whether the precompiler failed to
        // make one of them all. Those of them all, if not yet asked for, are
        // asked of the precompiler once the compile has been answered (a
        // cold start of both at once would slow this one).
        let wanted = [];
        function precompiledFor(cc1, header) {
            const lines = header.split(/(?<=\n)/);
            const args = precompiling(cc1);
            const whole = JSON.stringify([header, args]);
            if (!precompiled.has(whole) && !asked.has(whole)) {
                asked.add(whole);
                wanted.push({key: whole, args, header});
            }
            for (let count = lines.length; count > 0; count--) {
                const pch = precompiled.get(JSON.stringify([lines.slice(0, count).join(""), args]));
                if (pch) return {header: lines.slice(0, count).join(""), pch};
            }
            return {failed: precompiled.get(whole) === null};
        }

        async function compile(name, text, options) {
            const commands = await commandsFor(name, text, options);
            if (!commands) return byRunClang(name, text, options);
            const [cc1, link] = commands;
            const header = headerOf(text);
            const found = header ? precompiledFor(cc1, header) : {};
            // Whether the compile loaded a precompiled header, of all the
            // headers or of the first of them, for the check.
            const part = found.header === header ? "" : " in part";
            let loaded = found.failed ? "failed" : undefined;
            let object = null;
            if (found.pch) {
                loaded = "used" + part;
                const args = cc1.slice();
                args.splice(args.indexOf("-o"), 0, "-include-pch", `/${FOLDER}/${PCH_FILE}`);
                object = await tool("clang -cc1", args, {[name]: text,
                    [FOLDER]: {[HEADER_FILE]: found.header, [PCH_FILE]: found.pch}});
                // A message in a header names the precompiled one in its
                // include stack, where the program's own #include line was;
                // a precompiled header the compile could not load is named
                // too.
                if (object.messages.includes(`/${FOLDER}/`)) {
                    object = null;
                    loaded = "set aside" + part;
                }
            }
            object = object || await tool("clang -cc1, without a precompiled header", cc1, {[name]: text});
            if (object.status !== 0) return {messages: object.messages, status: object.status, precompiled: loaded};
            delete object.files[FOLDER];
            const linked = await tool("wasm-ld", link, object.files);
            const messages = object.messages + linked.messages;
            if (linked.status !== 0) return {messages, status: linked.status, precompiled: loaded};
            return {messages, program: linked.files["program.wasm"], precompiled: loaded};
        }

        // The package's own way, as it is.
        async function byRunClang(name, text, options) {
            let messages = "";
            const decoder = new TextDecoder();
            const collect = (bytes) => { if (bytes) messages += decoder.decode(bytes, {stream: true}); };
            const started = performance.now();
            try {
                const files = await runClang(["clang++", ...options, name, "-o", "program.wasm"],
                    {[name]: text}, {stdout: collect, stderr: collect, decodeASCII: false});
                return {messages, program: files["program.wasm"]};
            } catch (error) {
                if (!(error instanceof Exit)) throw error;
                return {messages, status: error.code};
            } finally {
                timings.runClang = performance.now() - started;
            }
        }

        // The precompiler's side of the channel: each header asked for,
        // precompiled in turn.
        async function precompiler(event) {
            const {key, args, header} = event.data;
            timings = {};
            let pch = null;
            try {
                pch = await precompile(args, header);
            } finally {
                port.postMessage({key, pch, timings}, pch ? [pch.buffer] : []);
            }
        }

        // The compiler's side: each precompiled header, as it comes, and
        // the time it took, for the next answer's timings.
        let arrivals = {};
        function arrived(event) {
            const {key, pch} = event.data;
            asked.delete(key);
            keep(precompiled, key, pch);
            for (const [phase, ms] of Object.entries(event.data.timings)) {
                arrivals[`${phase}, in the other Worker`] = ms;
            }
        }

        self.onmessage = async (event) => {
            if (event.data.files) {
                given(event.data);
                port = event.data.port;
                port.onmessage = event.data.precompiler ? precompiler : arrived;
                try {
                    await runClang(null, {}, {fetchProgress: () => {}});
                    self.postMessage({ready: true});
                } catch (error) {
                    self.postMessage({error: String(error && error.stack || error)});
                }
                return;
            }
            const {name, text, options, reference} = event.data;
            timings = arrivals;
            arrivals = {};
            try {
                const answer = await (reference ? byRunClang : compile)(name, text, options);
                self.postMessage({...answer, timings}, answer.program ? [answer.program.buffer] : []);
            } catch (error) {
                self.postMessage({error: String(error && error.stack || error)});
            }
            for (const each of wanted) port.postMessage(each);
            wanted = [];
        };
    }
    const compilerMain = `(${compilerSide})();\n`;

    // --- The program: WASI's calls, as few as a console program makes ----

    // In the program's Worker: standard input is the field's text, standard
    // output and error go to the page as they are written, and the exit
    // status is proc_exit's, or 0 when main returns. Any other call answers
    // ENOSYS: the lesson's programs open no file.
    const programMain = `"use strict";
const ESUCCESS = 0, EBADF = 8, EINVAL = 28, ENOSYS = 52, ESPIPE = 70;
class Exit { constructor(code) { this.code = code; } }
self.onmessage = (event) => {
    const {program, stdin} = event.data;
    const input = new TextEncoder().encode(stdin);
    let read = 0;
    let memory;
    const view = () => new DataView(memory.buffer);
    const bytes = () => new Uint8Array(memory.buffer);
    const decoders = {1: new TextDecoder(), 2: new TextDecoder()};
    const wasi = {
        args_sizes_get(count, size) { view().setUint32(count, 1, true); view().setUint32(size, 8, true); return ESUCCESS; },
        args_get(argv, buffer) {
            view().setUint32(argv, buffer, true);
            bytes().set(new TextEncoder().encode("program\\0"), buffer);
            return ESUCCESS;
        },
        environ_sizes_get(count, size) { view().setUint32(count, 0, true); view().setUint32(size, 0, true); return ESUCCESS; },
        environ_get() { return ESUCCESS; },
        fd_write(fd, iovs, count, written) {
            if (fd !== 1 && fd !== 2) return EBADF;
            let total = 0;
            for (let i = 0; i < count; i++) {
                const base = view().getUint32(iovs + 8 * i, true), length = view().getUint32(iovs + 8 * i + 4, true);
                const text = decoders[fd].decode(bytes().slice(base, base + length), {stream: true});
                if (text) self.postMessage({stream: fd === 1 ? "stdout" : "stderr", text});
                total += length;
            }
            view().setUint32(written, total, true);
            return ESUCCESS;
        },
        fd_read(fd, iovs, count, got) {
            if (fd !== 0) return EBADF;
            let total = 0;
            for (let i = 0; i < count; i++) {
                const base = view().getUint32(iovs + 8 * i, true), length = view().getUint32(iovs + 8 * i + 4, true);
                const chunk = input.subarray(read, read + length);
                bytes().set(chunk, base);
                read += chunk.length;
                total += chunk.length;
                if (chunk.length < length) break;
            }
            view().setUint32(got, total, true);
            return ESUCCESS;
        },
        fd_close(fd) { return fd <= 2 ? ESUCCESS : EBADF; },
        fd_seek(fd) { return fd <= 2 ? ESPIPE : EBADF; },
        fd_fdstat_get(fd, stat) {
            if (fd > 2) return EBADF;
            new Uint8Array(memory.buffer, stat, 24).fill(0);
            view().setUint8(stat, 2, true);  // a character device, as a console is
            view().setBigUint64(stat + 8, fd === 0 ? 2n : 64n, true);  // fd_read, or fd_write
            return ESUCCESS;
        },
        fd_fdstat_set_flags(fd) { return fd <= 2 ? ESUCCESS : EBADF; },
        fd_prestat_get() { return EBADF; },
        fd_prestat_dir_name() { return EBADF; },
        clock_time_get(id, precision, time) {
            const now = id === 0 ? BigInt(Date.now()) * 1000000n : BigInt(Math.round(performance.now() * 1e6));
            view().setBigUint64(time, now, true);
            return ESUCCESS;
        },
        clock_res_get(id, resolution) { view().setBigUint64(resolution, 1000n, true); return ESUCCESS; },
        random_get(buffer, length) { crypto.getRandomValues(bytes().subarray(buffer, buffer + length)); return ESUCCESS; },
        sched_yield() { return ESUCCESS; },
        proc_exit(code) { throw new Exit(code); },
    };
    let status;
    try {
        const module = new WebAssembly.Module(program);
        const imports = {};
        for (const wanted of WebAssembly.Module.imports(module)) {
            const table = imports[wanted.module] = imports[wanted.module] || {};
            table[wanted.name] = wanted.module === "wasi_snapshot_preview1" && wasi[wanted.name] || (() => ENOSYS);
        }
        const instance = new WebAssembly.Instance(module, imports);
        memory = instance.exports.memory;
        self.postMessage({started: true});
        instance.exports._start();
        status = 0;
    } catch (error) {
        if (!(error instanceof Exit)) {
            self.postMessage({stream: "stderr", text: String(error) + "\\n"});
            status = 134;  // as a program that aborted
        } else {
            status = error.code;
        }
    }
    self.postMessage({status});
};
`;
    let programUrl = null;

    function runProgram(program, stdin, shown) {
        programUrl = programUrl || URL.createObjectURL(new Blob([programMain], {type: "text/javascript"}));
        let started = performance.now();
        return new Promise((resolve) => {
            const worker = new Worker(programUrl);
            const result = {stdout: "", stderr: "", status: null, stopped: false};
            let timer = setTimeout(stop, setup.limit * 1000 * 4);  // the start, on a busy machine
            function stop() {
                worker.terminate();
                result.stopped = true;
                resolve(result);
            }
            worker.onmessage = (event) => {
                const message = event.data;
                if (message.started) {
                    timed("start the program", started);
                    started = performance.now();
                    clearTimeout(timer);
                    timer = setTimeout(stop, setup.limit * 1000);
                } else if (message.stream) {
                    result[message.stream] += message.text;
                    shown(result);
                } else if ("status" in message) {
                    timed("run the program", started);
                    clearTimeout(timer);
                    worker.terminate();
                    result.status = message.status;
                    resolve(result);
                }
            };
            worker.onerror = (event) => {
                event.preventDefault();
                clearTimeout(timer);
                worker.terminate();
                result.stderr += event.message + "\n";
                result.status = 134;
                resolve(result);
            };
            worker.postMessage({program, stdin}, [program.buffer]);
        });
    }

    // --- The widget --------------------------------------------------------

    function element(name, attributes, ...children) {
        const made = document.createElement(name);
        for (const [key, value] of Object.entries(attributes || {})) {
            made.setAttribute(key, value);
        }
        made.append(...children);
        return made;
    }

    // Clang's messages, "NAME:LINE:COLUMN: error: ...", as (line, kind, text).
    function messagesOf(text, name) {
        const found = [];
        const pattern = /^(.*?):(\d+):(\d+): (error|warning|note): (.*)$/gm;
        let match;
        while ((match = pattern.exec(text)) !== null) {
            if (match[1] === name) {
                found.push({line: Number(match[2]), kind: match[4], text: match[5]});
            }
        }
        return found;
    }

    function linesOf(found, kind) {
        return [...new Set(found.filter((each) => each.kind === kind).map((each) => each.line))].sort((a, b) => a - b);
    }

    // What Check says of RESULT against what the lesson shows, as the
    // test suite would: the same lines and the same status, or the same
    // lines marked by the compiler.
    function judge(expected, result) {
        if (expected.kind === "output") {
            const same = result.compiled && !result.stopped && result.stdout === expected.stdout
                && result.status === expected.status;
            return {same, expected: `${JSON.stringify(expected.stdout)}, ${words.status.toLowerCase()} ${expected.status}`,
                got: result.compiled ? `${JSON.stringify(result.stdout)}, ${words.status.toLowerCase()} ${result.stopped ? "-" : result.status}`
                    : words.failed};
        }
        const lines = linesOf(result.found || [], expected.kind);
        const compiles = expected.kind === "warning";
        const same = result.compiled === compiles && lines.join(" ") === expected.lines.join(" ");
        const label = expected.kind === "error" ? words.errorsAt : words.warningsAt;
        return {same, expected: `${label} ${expected.lines.join(", ")}`,
            got: `${label} ${lines.join(", ") || words.none}`};
    }

    let busy = false;
    // The compiler's answer for each text lately compiled, by its name, text
    // and options: Run again, it is not compiled again.
    const answers = new Map();

    function widget(entry, pre) {
        const box = element("div", {class: "run", "data-file": entry.name});
        const gutter = element("div", {class: "run-gutter", "aria-hidden": "true"});
        const text = element("textarea", {class: "run-text", spellcheck: "false", autocapitalize: "off",
            "aria-label": entry.name, wrap: "off"});
        text.value = entry.text;
        const stdin = element("textarea", {class: "run-stdin", rows: "1", spellcheck: "false", "aria-label": words.input});
        stdin.value = entry.stdin;
        const run = element("button", {type: "button", class: "run-run"}, words.run);
        const reset = element("button", {type: "button", class: "run-reset"}, words.reset);
        const buttons = element("div", {class: "run-buttons"}, run, reset);
        let check = null;
        if (entry.expected) {
            check = element("button", {type: "button", class: "run-check"}, words.check);
            buttons.append(check);
        }
        const progress = element("progress", {class: "run-progress", max: "1", value: "0", hidden: ""});
        const state = element("span", {class: "run-state", role: "status"});
        buttons.append(progress, state);
        const messages = element("div", {class: "run-out run-messages", hidden: ""});
        const stdout = element("div", {class: "run-out run-stdout", hidden: ""});
        const stderr = element("div", {class: "run-out run-stderr", hidden: ""});
        const status = element("p", {class: "run-status", hidden: ""});
        const verdict = element("p", {class: "run-verdict", hidden: ""});
        const field = (label, what) => element("div", {class: "run-field"}, element("div", {class: "run-label"}, label), what);
        box.append(element("div", {class: "run-editor"}, gutter, text),
            field(words.input, stdin), buttons,
            field(words.messages, messages), field(words.output, stdout), field(words.errors, stderr),
            status, verdict,
            element("p", {class: "run-compiler"}, `${words.compiledBy} ${setup.compiler.name}: `,
                element("code", {}, `clang++ ${setup.options.join(" ")} ${entry.name}`)));
        for (const each of box.querySelectorAll(".run-field")) {
            each.hidden = each.querySelector(".run-out") !== null;
        }

        function numbers(found) {
            const count = text.value.split("\n").length;
            gutter.replaceChildren();
            for (let line = 1; line <= count; line++) {
                const marks = (found || []).filter((each) => each.line === line);
                const number = element("div", {}, String(line));
                if (marks.length) {
                    const kind = ["error", "warning", "note"].find((each) => marks.some((mark) => mark.kind === each));
                    number.className = `run-${kind}`;
                    number.title = marks.map((each) => `${each.kind}: ${each.text}`).join("\n");
                    number.setAttribute("data-marked", kind);
                }
                gutter.append(number);
            }
            gutter.scrollTop = text.scrollTop;
        }
        numbers();
        text.addEventListener("input", () => numbers());
        text.addEventListener("scroll", () => { gutter.scrollTop = text.scrollTop; });

        function show(pane, content) {
            pane.textContent = content;
            pane.parentElement.hidden = content === "";
            pane.hidden = content === "";
        }

        function clear() {
            for (const pane of [messages, stdout, stderr]) show(pane, "");
            status.hidden = verdict.hidden = true;
            box.removeAttribute("data-state");
            box.removeAttribute("data-precompiled");
        }

        async function go() {
            if (busy) return null;
            busy = true;
            clear();
            for (const button of buttons.querySelectorAll("button")) button.disabled = true;
            box.setAttribute("data-state", "running");
            const result = {compiled: false, stdout: "", stderr: "", status: null, stopped: false, found: []};
            timings = {};
            const started = performance.now();
            try {
                progress.hidden = false;
                state.textContent = words.loading;
                const worker = await loadCompiler((done, all) => { progress.value = done / all; });
                progress.hidden = true;
                state.textContent = words.compiling;
                const asked = performance.now();
                const reference = window.modificaRun.reference === true;
                const key = JSON.stringify([entry.name, text.value, setup.options]);
                let compiled = reference ? null : answers.get(key);
                if (!compiled) {
                    compiled = await ask(worker, {name: entry.name, text: text.value, options: setup.options, reference});
                    if (!reference) {
                        answers.set(key, compiled);
                        if (answers.size > 8) answers.delete(answers.keys().next().value);
                    }
                }
                timed("compile", asked);
                for (const [phase, ms] of Object.entries(compiled.timings)) {
                    timings[`  ${phase}`] = ms;
                }
                compiled.timings = {"compiled before": 0};
                show(messages, compiled.messages);
                if (compiled.precompiled) box.setAttribute("data-precompiled", compiled.precompiled);
                else box.removeAttribute("data-precompiled");
                result.found = messagesOf(compiled.messages, entry.name);
                numbers(result.found);
                if (compiled.program) {
                    result.compiled = true;
                    state.textContent = words.running;
                    // A copy, which goes to the program's Worker: the answer is kept.
                    Object.assign(result, await runProgram(compiled.program.slice(), stdin.value, (so_far) => {
                        show(stdout, so_far.stdout);
                        show(stderr, so_far.stderr);
                    }));
                    show(stdout, result.stdout);
                    show(stderr, result.stderr);
                    status.textContent = result.stopped ? words.stopped(setup.limit) : `${words.status}: ${result.status}`;
                } else {
                    status.textContent = words.failed;
                }
                status.hidden = false;
                box.setAttribute("data-state", result.stopped ? "stopped" : result.compiled ? "ran" : "failed");
                if (result.status !== null) box.setAttribute("data-status", String(result.status));
                else box.removeAttribute("data-status");
            } catch (error) {
                progress.hidden = true;
                status.textContent = `${words.broken} ${error.message}`;
                status.hidden = false;
                box.setAttribute("data-state", "broken");
            } finally {
                timed("all", started);
                window.modificaRun.timings = timings;
                state.textContent = "";
                for (const button of buttons.querySelectorAll("button")) button.disabled = false;
                busy = false;
            }
            return result;
        }

        run.addEventListener("click", go);
        reset.addEventListener("click", () => { text.value = entry.text; stdin.value = entry.stdin; clear(); numbers(); });
        if (check) {
            check.addEventListener("click", async () => {
                // Run again: the text may have changed since the last Run.
                const result = await go();
                if (!result) return;
                const said = judge(entry.expected, result);
                verdict.textContent = said.same ? words.same
                    : `${words.differs} ${words.expected} ${said.expected}; ${words.got} ${said.got}.`;
                verdict.className = "run-verdict " + (said.same ? "run-same" : "run-differs");
                verdict.hidden = false;
                box.setAttribute("data-verdict", said.same ? "same" : "differs");
            });
        }
        // After the link to the program's step page, which follows its block.
        const next = pre.nextElementSibling;
        (next && next.classList.contains("step-through") ? next : pre).after(box);
        return box;
    }

    const style = element("style", {}, `
.run { border: 1px solid var(--line, #d1d9e0); border-radius: 6px; padding: .6rem; margin: -0.5rem 0 1rem; }
.run-editor { display: flex; background: var(--box, #f6f8fa); border-radius: 4px; }
.run-gutter, .run-text { font-family: ui-monospace, Consolas, "DejaVu Sans Mono", monospace; font-size: .9em;
  line-height: 1.4; padding: .5rem; margin: 0; }
.run-gutter { text-align: right; color: var(--muted, #59636e); user-select: none; overflow: hidden;
  height: calc(var(--rows) * 1.4em); min-width: 2.5em; }
.run-text { flex: 1; border: none; background: none; color: inherit; resize: vertical; tab-size: 4;
  height: calc(var(--rows) * 1.4em); white-space: pre; overflow: auto; }
.run-stdin { width: 100%; box-sizing: border-box; font-family: ui-monospace, Consolas, monospace; }
.run-buttons { display: flex; gap: .5rem; align-items: center; margin: .5rem 0; flex-wrap: wrap; }
.run-label { font-size: .85em; color: var(--muted, #59636e); margin-top: .4rem; }
.run-out { white-space: pre-wrap; font-family: ui-monospace, Consolas, "DejaVu Sans Mono", monospace;
  font-size: .9em; background: var(--box, #f6f8fa); padding: .4rem .6rem; border-radius: 4px; margin: .2rem 0; }
.run-error { background: #cf222e; color: #ffffff; border-radius: 3px; }
.run-warning { background: #bf8700; color: #ffffff; border-radius: 3px; }
.run-note { outline: 1px solid var(--muted, #59636e); border-radius: 3px; }
.run-stderr, .run-messages { color: #cf222e; }
.run-same { color: #1a7f37; font-weight: 600; }
.run-differs { color: #cf222e; font-weight: 600; }
.run-compiler { font-size: .85em; color: var(--muted, #59636e); margin: .4rem 0 0; }
`);
    // The widgets are added once the page has loaded (the page asks for
    // this script only then), so that the lesson shows as soon as it did
    // without them; the page's root then says data-run="ready".
    function attach() {
        document.head.append(style);
        const taken = new Set();
        for (const entry of setup.programs) {
            for (const code of document.querySelectorAll("pre > code")) {
                const pre = code.parentElement;
                // A block shows the program's text, or a part of it (the lesson's source).
                const shown = entry.shown || entry.text;
                if (!taken.has(pre) && code.textContent.replace(/\n$/, "") === shown.replace(/\n$/, "")) {
                    taken.add(pre);
                    widget(entry, pre).style.setProperty("--rows", String(Math.min(entry.text.split("\n").length + 1, 30)));
                    break;
                }
            }
        }
        document.documentElement.setAttribute("data-run", "ready");
    }
    if (document.readyState === "complete") {
        attach();
    } else {
        window.addEventListener("load", () => setTimeout(attach, 0));
    }
})();
